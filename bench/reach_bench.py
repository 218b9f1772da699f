#!/usr/bin/env python3
"""Round trips of callers on each way in (telnet, SSH, web terminal), all in
one run of one bbshost, each against the same transport's own echo.

    bench/reach_bench.py [--clients N] [--rounds N] [--bin build/bin]

For each transport in turn, N callers sign up on a fresh BBS (the test
plug-in KRVTSTA its only module) and stay on. Each then runs a closed loop,
all callers at once, of two kinds of round trip, alternated:

  echo:    one typed character (alternately "a" and DEL) until its echo is
           back. The echo is made by the transport's line editing on the
           host's thread: the bytes cross the same socket, the same library
           (libtelnet, libssh, Boost.Beast) and the same hand-over between
           the transport's thread and the host's loop as any output, but no
           core or plug-in code runs.
  command: the test plug-in's global command "testa x" until its answer
           "The command had 2 words." is back: the same path plus the core's
           road and the plug-in.

Printed for each transport: p50 and p99 of both, the ratio command/echo,
and the host's resident memory per caller (with every caller on, less
idle). The clients are one Python event loop (telnet and web) or one
OpenSSH client process per caller (SSH), the same for both kinds of round
trip. Loopback only; the run stops by itself."""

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


class Caller:
    """One caller, whatever the transport: bytes out, bytes in."""

    def __init__(self, kind, host):
        self.kind, self.buf = kind, b""
        if kind == "telnet":
            import socket
            self.sock = socket.create_connection(("127.0.0.1", host.port), timeout=30)
            self.fileobj = self.sock
        elif kind == "web":
            import websocket
            self.ws = websocket.create_connection(f"ws://127.0.0.1:{host.web_port}/ws", timeout=30)
            self.fileobj = self.ws.sock
        else:
            args = ["ssh", "-tt", "-F", "/dev/null", "-o", "StrictHostKeyChecking=no",
                    "-o", "UserKnownHostsFile=" + os.path.join(host.root, "known_hosts"), "-o", "LogLevel=ERROR",
                    "-o", "BatchMode=yes", "-p", str(host.ssh_port), "bench@127.0.0.1"]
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


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def closed_loop(callers, rounds):
    """Every caller at once: alternately an echo and a command round trip."""
    sel = selectors.DefaultSelector()
    state = {}
    times = {"echo": [], "command": []}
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
            data, expected = (b"a", b"a") if step == 0 else (b"\x7f", b"\b \b")
            s[1] = "echo"
        else:
            data, expected = b"testa x\r", ANSWER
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


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--clients", type=int, default=64)
    ap.add_argument("--rounds", type=int, default=200, help="round trips per caller, half of each kind")
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"))
    args = ap.parse_args()
    os.environ["BBS_BIN_DIR"] = os.path.abspath(args.bin)
    import bbsrun
    from bbsrun import Host, free_port

    host = Host(dlls=("KRVTSTA",), settings={"LINES": str(max(8, args.clients + 2)), "SSH_PORT": str(free_port()),
                                              "WEB_PORT": str(free_port()), "HASH_THREADS": "2"})
    host.start()
    try:
        print(f"{args.clients} callers on each way in, {args.rounds} round trips each (half echo, half command)")
        print(f"{'transport':10} {'echo p50':>9} {'echo p99':>9} {'cmd p50':>9} {'cmd p99':>9} "
              f"{'p50 ratio':>9} {'p99 ratio':>9} {'kB/caller':>9}")
        for n, kind in enumerate(("telnet", "ssh", "web")):
            time.sleep(1.0)
            idle = host.rss_kb()
            callers = []
            for i in range(args.clients):
                c = Caller(kind, host)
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
            time.sleep(0.5)
            on = host.rss_kb()
            times = closed_loop(callers, args.rounds)
            e50, e99 = percentile(times["echo"], 50), percentile(times["echo"], 99)
            c50, c99 = percentile(times["command"], 50), percentile(times["command"], 99)
            print(f"{kind:10} {e50 * 1000:8.2f}ms {e99 * 1000:8.2f}ms {c50 * 1000:8.2f}ms {c99 * 1000:8.2f}ms "
                  f"{c50 / e50:9.2f} {c99 / e99:9.2f} {(on - idle) / args.clients:9.1f}")
            for c in callers:
                c.close()
            deadline = time.time() + 30
            while "call ended" not in host.console() and time.time() < deadline:
                time.sleep(0.1)
            time.sleep(2.0)
    finally:
        host.cleanup()


if __name__ == "__main__":
    main()
