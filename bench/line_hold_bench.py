#!/usr/bin/env python3
"""Whether a real caller still gets a line while a few addresses try to hold
every line, against the same caller on the same board with nobody
attacking, in one run.

    bench/line_hold_bench.py [--bin build/bin] [--seconds S] [--addresses N]
    bench/line_hold_bench.py --smoke     a short run of the same, for the tests

The attackers are N loopback addresses (127.0.2.x), each holding as many
connections as it can of every way in at once: silent telnet sockets,
WebSockets opened and left silent, SSH connections that send their banner and
nothing more. Each connection calls again as soon as the board lets it go.
The gate runs with the demo board's settings (16 lines, 3 lines an address,
10 calls a minute). A real caller (each try from an address of its own,
127.0.1.x) calls every second or so,
signs on and hangs up; a try counts when he has his menu within 15 s.
Everything is bounded in time and stops by itself; nothing leaves loopback.
"""

import argparse
import os
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testing", "e2e"))

WS_UPGRADE = (b"GET /ws HTTP/1.1\r\nHost: bench\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")


def hold(port, source, first_bytes, end, stop):
    """One connection slot: connect, say `first_bytes`, stay silent until
    the board lets go, call again; until `end` or `stop`. The calls it made."""
    calls = 0
    while time.time() < end and not stop.is_set():
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=2, source_address=(source, 0))
        except OSError:
            time.sleep(0.05)
            continue
        calls += 1
        try:
            if first_bytes:
                s.sendall(first_bytes)
            while time.time() < end and not stop.is_set():
                s.settimeout(max(0.1, min(1.0, end - time.time())))
                try:
                    if not s.recv(4096):
                        break
                except socket.timeout:
                    continue
        except OSError:
            pass
        finally:
            s.close()
    return calls


def real_tries(host, seconds, tries):
    """The real caller's tries: (tries, the ones that got his menu)."""
    got, made, end = 0, 0, time.time() + seconds
    while made < tries and time.time() < end:
        made += 1
        c = host.raw(source=f"127.0.1.{made}")   # each try another real caller: none spends another's calls
        try:
            c.expect("User-ID", timeout=15)
            c.line("Real")
            c.expect("Password: ", timeout=15)
            c.line("realpw12")
            c.expect("Your choice: ", timeout=15)
            got += 1
        except (AssertionError, OSError):
            pass
        c.close()
        time.sleep(1.0)
    return made, got


def run(bbsrun, seconds, addresses, tries, smoke):
    settings = {"LINES": "16", "MAX_LINES_PER_ADDRESS": "3", "CALLS_PER_MINUTE": "10", "CALL_BURST": "5",
                "LOGON_TIMEOUT_SECONDS": "120", "SSH_PORT": str(bbsrun.free_port()),
                "WEB_PORT": str(bbsrun.free_port())}
    if smoke:
        settings.update(LINES="4", BUSY_LOGON_SECONDS="2")
    host = bbsrun.Host(settings=settings)
    r = host.run("user", "add", "Real", "USER", stdin="realpw12\n")
    if r.returncode != 0:
        raise SystemExit(r.stderr)
    host.start()
    try:
        base = real_tries(host, seconds, tries)
        end = time.time() + seconds + 30
        stop = threading.Event()
        threads = []
        for i in range(addresses):
            source = f"127.0.2.{i + 1}"
            for port, first in ((host.port, b""), (host.web_port, WS_UPGRADE), (host.ssh_port, b"SSH-2.0-Hold\r\n")):
                for _ in range(3):
                    t = threading.Thread(target=hold, args=(port, source, first, end, stop), daemon=True)
                    t.start()
                    threads.append(t)
        time.sleep(2 if smoke else 20)         # the lines filled before the real caller tries
        attacked = real_tries(host, seconds, tries)
        stop.set()
        held = sum(1 for line in host.console().splitlines() if "call from 127.0.2." in line)
        alive = host.alive()
    finally:
        host.cleanup()
    for t in threads:
        t.join(timeout=5)
    return base, attacked, held, alive


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"))
    ap.add_argument("--seconds", type=int, default=120, help="the real caller's tries last at most this (default 120)")
    ap.add_argument("--addresses", type=int, default=6, help="attacking addresses, 1..200 (default 6)")
    ap.add_argument("--tries", type=int, default=40, help="the real caller's tries in each run (default 40)")
    ap.add_argument("--smoke", action="store_true", help="a short run for the tests: 4 lines, 2 addresses, 3 tries")
    a = ap.parse_args()
    if a.smoke:
        a.seconds, a.addresses, a.tries = 30, 2, 3
    if not 1 <= a.addresses <= 200 or a.seconds < 1 or not 1 <= a.tries <= 250:
        raise SystemExit("--addresses is 1..200; --tries 1..250; --seconds at least 1")
    os.environ["BBS_BIN_DIR"] = os.path.abspath(a.bin)
    import bbsrun
    bbsrun.BIN = os.environ["BBS_BIN_DIR"]
    (base_made, base_got), (made, got), held, alive = run(bbsrun, a.seconds, a.addresses, a.tries, a.smoke)
    base_rate = base_got / base_made
    rate = got / made
    print(f"real caller signed on, nobody attacking: {base_got}/{base_made} ({100 * base_rate:.0f}%)")
    print(f"real caller signed on, {a.addresses} addresses holding lines: {got}/{made} ({100 * rate:.0f}%);"
          f" the attackers had {held} calls")
    print(f"ratio under attack / alone: {rate / base_rate if base_rate else 0:.2f}")
    if not alive:
        raise SystemExit("bbshost died during the run")
    if base_got != base_made:
        raise SystemExit("the real caller did not sign on every time with nobody attacking")
    if a.smoke and got != made:
        raise SystemExit("the real caller was kept out while the attackers held the lines")
    if a.smoke and held == 0:
        raise SystemExit("the attackers never had a line: the run did not test anything")


if __name__ == "__main__":
    main()
