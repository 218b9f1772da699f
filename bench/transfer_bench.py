#!/usr/bin/python3
"""Downloads through bbshost against the same transfer without it, in one run.

    bench/transfer_bench.py [--mb N] [--rounds N] [--bin build/bin]
    bench/transfer_bench.py --smoke      1 MB, one round, for the tests

ZMODEM: Debian's sz piped straight into rz (two pipes, no network) is the
baseline; then a caller of a real bbshost downloads the same file from a
file area with rz, by telnet (the tests' telnet layer between the socket
and rz) and by SSH (OpenSSH's client between them). The web: the web front
end serving its static page script again and again on one keep-alive
connection to the same number of bytes is the baseline; then a web caller's
one-time link. Each figure is MB/s of the file's bytes; the ratios are
bbshost's over the baseline's (goals: 0.7 for ZMODEM, 0.8 for the link).
A shared machine's load comes and goes and only ever adds time, so each
round runs every way once, its baselines beside it, and each way's figure
is its best round: the ratio is of the best times, with the spread of the
rounds' own ratios (each against its round's baseline) shown beside.
A web download of the file takes a few hundredths of a second, less than
one stretch of another program's time on a busy machine: within a round the
static file and the link take turns five times, and each counts its best.
Every file that arrives is compared with the original (SHA-256); a
mismatch or a failed run exits non-zero. Loopback only; the run stops by
itself."""

import argparse
import hashlib
import http.client
import os
import select
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testing", "e2e"))


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def check(path, want, what):
    if not os.path.exists(path) or sha256(path) != want:
        sys.exit(f"transfer_bench: {what}: the file did not arrive whole")


def zmodem_baseline(source, home, want):
    """sz's output is rz's input and the other way round."""
    a_read, a_write = os.pipe()
    b_read, b_write = os.pipe()
    start = time.monotonic()
    rz = subprocess.Popen(["rz", "-q", "-b", "-y"], cwd=home, stdin=a_read, stdout=b_write, stderr=subprocess.DEVNULL)
    sz = subprocess.Popen(["sz", "-q", "-b", source], stdin=b_read, stdout=a_write, stderr=subprocess.DEVNULL)
    for fd in (a_read, a_write, b_read, b_write):
        os.close(fd)
    sz.wait(600)
    rz.wait(600)
    seconds = time.monotonic() - start
    check(os.path.join(home, os.path.basename(source)), want, "sz into rz")
    return seconds


def log_on_lines():
    return (("User-ID", "Member"), ("Password: ", "memberpw"), ("Your choice: ", "1"), ("File area", "1"))


def telnet_download(host, name, home, want):
    from telnet_layer import TelnetLayer
    c = TelnetLayer(host.port)
    for wait, say in log_on_lines():
        c.expect(wait)
        c.line(say)
    c.expect("other areas: ")
    c.line("D " + name)
    c.expect("receive now")
    start = time.monotonic()
    c.join(["rz", "-q", "-b", "-y"], home, timeout=600)
    seconds = time.monotonic() - start
    c.expect("you have")
    c.close()
    check(os.path.join(home, name), want, "telnet")
    return seconds


def ssh_download(host, name, home, want):
    ssh = subprocess.Popen(
        ["ssh", "-tt", "-e", "none", "-F", "/dev/null", "-o", "StrictHostKeyChecking=no",
         "-o", "UserKnownHostsFile=" + os.path.join(host.root, "known_hosts"), "-o", "LogLevel=ERROR",
         "-o", "BatchMode=yes", "-p", str(host.ssh_port), "caller@127.0.0.1"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    got = bytearray()
    out_fd = ssh.stdout.fileno()

    def expect(text):
        end = time.time() + 30
        while text.encode() not in got:
            if time.time() > end:
                sys.exit(f"transfer_bench: SSH: {text!r} not received")
            if select.select([out_fd], [], [], 0.2)[0]:
                got.extend(os.read(out_fd, 65536))
        del got[: got.find(text.encode()) + len(text)]

    for wait, say in log_on_lines() + (("other areas: ", "D " + name),):
        expect(wait)
        ssh.stdin.write(say.encode() + b"\r")
        ssh.stdin.flush()
    expect("receive now")
    start = time.monotonic()
    # rz's answers pass through here too, so that the end of its output
    # tells at once that it is over.
    rz = subprocess.Popen(["rz", "-q", "-b", "-y"], cwd=home, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL)
    rz_out = rz.stdout.fileno()
    rz.stdin.write(bytes(got))
    rz.stdin.flush()
    end = time.time() + 600
    while time.time() < end:
        ready = select.select([out_fd, rz_out], [], [], 1)[0]
        if rz_out in ready:
            answer = os.read(rz_out, 1 << 16)
            if not answer:
                break
            ssh.stdin.write(answer)
            ssh.stdin.flush()
        if out_fd in ready:
            data = os.read(out_fd, 1 << 16)
            if not data:
                break
            try:
                rz.stdin.write(data)
                rz.stdin.flush()
            except BrokenPipeError:
                pass
    rz.wait(600)
    seconds = time.monotonic() - start
    ssh.kill()
    ssh.wait()
    check(os.path.join(home, name), want, "SSH")
    return seconds


def read_body(response, into):
    """The body into memory made ready before the clock started, as a
    client that keeps what it downloads does; its length."""
    view = memoryview(into)
    got = 0
    while got < len(view):
        n = response.readinto(view[got:])
        if not n:
            break
        got += n
    return got


def static_baseline(port, size, buffer):
    """The page's script, fetched again and again, to `size` bytes."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    total = 0
    start = time.monotonic()
    while total < size:
        conn.request("GET", "/xterm.js")
        r = conn.getresponse()
        # Each next to the last, as the link's bytes are: the client keeps
        # `size` bytes either way, not one small file again and again.
        length = int(r.getheader("Content-Length"))
        at = total if total + length <= len(buffer) else 0
        total += read_body(r, memoryview(buffer)[at:at + length])
    seconds = time.monotonic() - start
    conn.close()
    return seconds, total


def web_download(host, name, want, buffer):
    import websocket
    ws = websocket.create_connection(f"ws://127.0.0.1:{host.web_port}/ws", timeout=30)
    screen, link = "", None
    for wait, say in log_on_lines() + (("other areas: ", "D " + name),):
        while wait not in screen:
            frame = ws.recv()
            if isinstance(frame, bytes):
                screen += frame.decode("utf-8", "replace")
        screen = screen[screen.find(wait) + len(wait):]
        ws.send_binary(say.encode() + b"\r")
    while link is None:
        frame = ws.recv()
        if isinstance(frame, str) and frame.startswith("download "):
            link = frame[9:]
    conn = http.client.HTTPConnection("127.0.0.1", host.web_port, timeout=30)
    start = time.monotonic()
    conn.request("GET", link)
    r = conn.getresponse()
    total = read_body(r, memoryview(buffer)[:int(r.getheader("Content-Length"))])  # checked after the clock stops
    seconds = time.monotonic() - start
    conn.close()
    ws.close()
    if hashlib.sha256(memoryview(buffer)[:total]).hexdigest() != want:
        sys.exit("transfer_bench: web link: the file did not arrive whole")
    return seconds, total


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mb", type=int, default=20)
    p.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"))
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--smoke", action="store_true")
    p.add_argument("--room", type=int, default=0, help="LINE_OUTPUT_ROOM for the board (default: its own)")
    a = p.parse_args()
    size = (1 if a.smoke else a.mb) * 1024 * 1024
    os.environ["BBS_BIN_DIR"] = os.path.abspath(a.bin)
    from bbsrun import Host, free_port
    settings = {"SSH_PORT": str(free_port()), "WEB_PORT": str(free_port())}
    if a.room:
        settings["LINE_OUTPUT_ROOM"] = str(a.room)
    # Downloads are not limited by the hour here: a run makes more than a caller may.
    host = Host(dlls=("KRVFILES",), settings=settings, options={"krvfiles.mcv": {5: "0"}})
    try:
        host.start()
        host.run("user", "add", "Member", "USER", stdin="memberpw\n")
        host.run("user", "set", "Member", "credits", "1000000")
        name = "BENCH.BIN"
        source = os.path.join(host.dir, "areas", "general", name)
        with open(source, "wb") as f:
            f.write(os.urandom(size))
        want = sha256(source)
        buffer = bytearray(size)  # zeroed: its pages are there before any clock starts
        rounds = 1 if a.smoke else max(1, a.rounds)
        names = ["ZMODEM sz into rz (baseline)", "ZMODEM through bbshost, telnet", "ZMODEM through bbshost, SSH",
                 "web: static file (baseline)", "web: one-time link"]
        seconds = {n: [] for n in names}
        ratios = {n: [] for n in names}
        loads = []
        for _ in range(rounds):
            homes = [tempfile.mkdtemp(dir=host.root) for _ in range(3)]
            base = zmodem_baseline(source, homes[0], want)
            telnet = telnet_download(host, name, homes[1], want)
            ssh = ssh_download(host, name, homes[2], want)
            # Each for the file's size, at its rate.
            static_for_size = link_for_size = float("inf")
            for _ in range(1 if a.smoke else 5):
                static_s, static_bytes = static_baseline(host.web_port, size, buffer)
                static_for_size = min(static_for_size, static_s * size / static_bytes)
                link_s, link_bytes = web_download(host, name, want, buffer)
                link_for_size = min(link_for_size, link_s * size / link_bytes)
            for n, t in zip(names, (base, telnet, ssh, static_for_size, link_for_size)):
                seconds[n].append(t)
            ratios[names[1]].append(base / telnet)
            ratios[names[2]].append(base / ssh)
            ratios[names[4]].append(static_for_size / link_for_size)
            loads.append(os.getloadavg()[0])
        goals = {names[1]: 0.7, names[2]: 0.7, names[4]: 0.8}
        print(f"{size // (1024 * 1024)} MB file, {rounds} rounds; load average {min(loads):.1f} to {max(loads):.1f}")
        baseline_of = {names[1]: names[0], names[2]: names[0], names[4]: names[3]}
        for n in names:
            t = min(seconds[n])
            extra = ""
            if ratios[n]:
                r = min(seconds[baseline_of[n]]) / t
                extra = (f"  speed ratio {r:.2f} (goal {goals[n]}: {'met' if r >= goals[n] else 'not met'}; "
                         f"rounds {min(ratios[n]):.2f} to {max(ratios[n]):.2f}, median {statistics.median(ratios[n]):.2f})")
            print(f"{n:34} {t:8.3f} s {size / 1e6 / t:8.1f} MB/s{extra}")
    finally:
        host.cleanup()


if __name__ == "__main__":
    main()
