#!/usr/bin/python3
"""Round trips of callers on each way in (telnet, SSH, web terminal), each
against an echo server on the same transport and library, all in one run.

    bench/reach_bench.py [--clients N] [--rounds N] [--bin build/bin] [--only telnet,ssh,web]
    bench/reach_bench.py --smoke      2 callers, 10 round trips each, for the tests

For each transport in turn, N callers first call its echo server
(bench/echo_telnet, echo_ssh, echo_web: libtelnet, libssh and Boost.Beast in
the model bbshost uses for each, but every byte sent comes straight back),
then N callers sign up on bbshost (the test plug-in KRVTSTA its only module)
and stay on. Each caller runs a closed loop, all callers at once, of two
kinds of round trip, alternated:

  keystroke: one typed character (alternately "a" and DEL) until its echo is
             back. On bbshost the echo is made by the transport's line
             editing on the host's thread, no core or plug-in code runs.
  command:   "testa x" and CR. On bbshost: until the test plug-in's answer
             "The command had 2 words." is back (the whole road: line
             editing, the core, the plug-in, the output path). On the echo
             server: until the same bytes are back.

Printed for each transport and server: p50 and p99 of both kinds, and
resident memory per caller (with every caller on, less before they came,
after one call has paged in what the library needs at its first use);
then the ratios bbshost/echo server. The clients are one Python event loop
(telnet and web) or one OpenSSH client process per caller (SSH), the same
for both servers. Loopback only; the run stops by itself."""

import argparse
import os
import selectors
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testing", "e2e"))

ANSWER = b"The command had 2 words."
# Seconds of each pause that lets a server's memory settle before it is read
# are multiplied by this (a smoke run reads no figure worth the wait).
SETTLE = 1.0
COMMAND = b"testa x\r"


class Caller:
    """One caller, whatever the transport: bytes out, bytes in."""

    def __init__(self, kind, port, root):
        self.kind, self.buf = kind, b""
        if kind == "telnet":
            import socket
            self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
            self.fileobj = self.sock
        elif kind == "web":
            import websocket
            self.ws = websocket.create_connection(f"ws://127.0.0.1:{port}/ws", timeout=30)
            self.fileobj = self.ws.sock
        else:
            args = ["ssh", "-tt", "-F", "/dev/null", "-o", "StrictHostKeyChecking=no",
                    "-o", "UserKnownHostsFile=" + os.path.join(root, "known_hosts"), "-o", "LogLevel=ERROR",
                    "-o", "BatchMode=yes", "-p", str(port), "bench@127.0.0.1"]
            self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
            os.set_blocking(self.proc.stdout.fileno(), False)
            self.fileobj = self.proc.stdout

    def send(self, data):
        if self.kind == "telnet":
            self.sock.sendall(data)
        elif self.kind == "web":
            self.ws.send_binary(data)
        else:
            self.proc.stdin.write(data)

    def take(self):
        if self.kind == "telnet":
            data = self.sock.recv(65536)
        elif self.kind == "web":
            data = self.ws.recv()
        else:
            data = self.proc.stdout.read(65536) or b""
        self.buf += data if isinstance(data, bytes) else data.encode()

    def wait_for(self, pattern, timeout=60):
        end = time.time() + timeout
        sel = selectors.DefaultSelector()
        sel.register(self.fileobj, selectors.EVENT_READ)
        try:
            while pattern not in self.buf:
                if time.time() > end:
                    raise RuntimeError(f"{self.kind}: {pattern!r} not received; got {self.buf[-200:]!r}")
                if sel.select(0.5):
                    self.take()
        finally:
            sel.close()
        self.buf = self.buf[self.buf.index(pattern) + len(pattern):]

    def close(self):
        if self.kind == "telnet":
            self.sock.close()
        elif self.kind == "web":
            self.ws.close()
        else:
            self.proc.kill()
            self.proc.wait()


class EchoServer:
    """One of bench/echo_*: started with a pipe on its standard input,
    which it serves until the pipe closes."""

    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("port "):
            raise RuntimeError(f"{path}: no port: {line!r}")
        self.port = int(line.split()[1])

    def rss_kb(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def closed_loop(callers, rounds, answer):
    """Every caller at once: alternately a keystroke and a command round
    trip. `answer`: what ends a command's round trip."""
    sel = selectors.DefaultSelector()
    state = {}
    times = {"keystroke": [], "command": []}
    for c in callers:
        sel.register(c.fileobj, selectors.EVENT_READ, c)
        state[c] = [0, None, None, 0.0]   # round, kind, expected, started

    def start(c):
        s = state[c]
        if s[0] >= rounds:
            s[1] = None
            return
        # a, DEL, command, command: the input is empty whenever a command goes.
        step = s[0] % 4
        if step < 2:
            data = b"a" if step == 0 else b"\x7f"
            expected = data if answer == COMMAND else (b"a" if step == 0 else b"\b \b")
            s[1] = "keystroke"
        else:
            data, expected = COMMAND, answer
            s[1] = "command"
        s[2], s[3] = expected, time.perf_counter()
        c.send(data)

    for c in callers:
        c.buf = b""
        start(c)
    active = len(callers)
    deadline = time.time() + 600
    while active and time.time() < deadline:
        for key, _ in sel.select(1.0):
            c = key.data
            c.take()
            s = state[c]
            if s[1] is not None and s[2] in c.buf:
                times[s[1]].append(time.perf_counter() - s[3])
                c.buf = c.buf[c.buf.index(s[2]) + len(s[2]):]
                s[0] += 1
                start(c)
                if s[1] is None:
                    active -= 1
    sel.close()
    if active:
        raise RuntimeError(f"{active} callers did not finish")
    return times


def summary(times, kb):
    return {"k50": percentile(times["keystroke"], 50), "k99": percentile(times["keystroke"], 99),
            "c50": percentile(times["command"], 50), "c99": percentile(times["command"], 99), "kb": kb}


def row(kind, server, r):
    ms = lambda v: f"{v * 1000:8.2f}ms"
    return (f"{kind:8} {server:8} {ms(r['k50'])} {ms(r['k99'])} {ms(r['c50'])} {ms(r['c99'])} "
            f"{r['kb']:9.1f}")


def warm_up(caller, prompt):
    """One call before the memory is read: the library's code and tables
    that its first call pages in are the server's, not each caller's."""
    caller.wait_for(prompt)
    caller.send(b"a")
    caller.wait_for(b"a")
    caller.close()


def run_echo(kind, path, clients, rounds, root):
    server = EchoServer(path)
    try:
        warm_up(Caller(kind, server.port, root), b"User-ID: ")
        time.sleep(0.5 * SETTLE)
        idle = server.rss_kb()
        callers = []
        for _ in range(clients):
            c = Caller(kind, server.port, root)
            c.wait_for(b"User-ID: ")
            callers.append(c)
        time.sleep(0.5 * SETTLE)
        on = server.rss_kb()
        times = closed_loop(callers, rounds, COMMAND)
        for c in callers:
            c.close()
        return summary(times, (on - idle) / clients)
    finally:
        server.stop()


def run_host(kind, host, n, clients, rounds):
    warm_up(Caller(kind, {"telnet": host.port, "ssh": host.ssh_port, "web": host.web_port}[kind], host.root),
            b"User-ID")
    time.sleep(1.0 * SETTLE)
    idle = host.rss_kb()
    port = {"telnet": host.port, "ssh": host.ssh_port, "web": host.web_port}[kind]
    callers = []
    for i in range(clients):
        c = Caller(kind, port, host.root)
        c.wait_for(b"User-ID")
        c.send(b"NEW\r")
        c.wait_for(b"Choose a user-ID")
        c.send(f"B{n}x{i}\r".encode())
        c.wait_for(b"Choose a password")
        c.send(b"benchpw1\r")
        c.wait_for(b"again")
        c.send(b"benchpw1\r")
        c.wait_for(b"Your choice: ")
        callers.append(c)
    time.sleep(0.5 * SETTLE)
    on = host.rss_kb()
    times = closed_loop(callers, rounds, ANSWER)
    for c in callers:
        c.close()
    deadline = time.time() + 30
    while host.console().count("call ended") < (n + 1) * (clients + 1) and time.time() < deadline:
        time.sleep(0.1)
    return summary(times, (on - idle) / clients)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--clients", type=int, default=64)
    ap.add_argument("--rounds", type=int, default=200, help="round trips per caller, half of each kind")
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"))
    ap.add_argument("--only", default="telnet,ssh,web", help="transports to measure, separated by commas")
    ap.add_argument("--smoke", action="store_true", help="a short run for the tests: 2 callers, 10 round trips")
    args = ap.parse_args()
    if args.smoke:
        global SETTLE
        args.clients, args.rounds, SETTLE = 2, 10, 0.1
    bindir = os.path.abspath(args.bin)
    os.environ["BBS_BIN_DIR"] = bindir
    import bbsrun
    from bbsrun import Host, free_port

    kinds = [k for k in ("telnet", "ssh", "web") if k in args.only.split(",")]
    host = Host(dlls=("KRVTSTA",), settings={"LINES": str(max(8, args.clients + 2)), "SSH_PORT": str(free_port()),
                                              "WEB_PORT": str(free_port()), "HASH_THREADS": "2"})
    host.start()
    results = {}
    try:
        print(f"{args.clients} callers on each way in, {args.rounds} round trips each (half keystroke, half command)")
        print(f"{'way in':8} {'server':8} {'key p50':>10} {'key p99':>10} {'cmd p50':>10} {'cmd p99':>10} "
              f"{'kB/caller':>9}")
        for n, kind in enumerate(kinds):
            echo = run_echo(kind, os.path.join(bindir, "echo_" + kind), args.clients, args.rounds, host.root)
            print(row(kind, "echo", echo), flush=True)
            bbs = run_host(kind, host, n, args.clients, args.rounds)
            print(row(kind, "bbshost", bbs), flush=True)
            results[kind] = (echo, bbs)
        print()
        print("bbshost / echo server, each way in (goal: command ratios <= 1.5):")
        print(f"{'way in':8} {'cmd p50':>8} {'cmd p99':>8} {'key p50':>8} {'key p99':>8} {'memory':>8}")
        for kind, (echo, bbs) in results.items():
            print(f"{kind:8} {bbs['c50'] / echo['c50']:8.2f} {bbs['c99'] / echo['c99']:8.2f} "
                  f"{bbs['k50'] / echo['k50']:8.2f} {bbs['k99'] / echo['k99']:8.2f} "
                  f"{bbs['kb'] / echo['kb'] if echo['kb'] > 0 else float('nan'):8.2f}")
    finally:
        host.cleanup()


if __name__ == "__main__":
    main()
