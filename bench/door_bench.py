#!/usr/bin/env python3
"""What a door costs a caller, against the same program run directly in a
pseudo-terminal by this process, in one run.

    bench/door_bench.py [--bin build/bin] [--keys N] [--starts N]
    bench/door_bench.py --smoke      a short run of the same, for the tests

1. Echo: a telnet caller in the door /bin/cat types one key at a time and
   waits for it to come back (the door's terminal echoes it); against the
   same program run directly in a pseudo-terminal, two ways: (a) cat in a
   pseudo-terminal that the caller reaches over TCP through a bare relay
   (bench/pty_relay.cpp: his socket joined to the terminal, nothing
   else), the way a caller would reach the program without the board;
   (b) cat in a pseudo-terminal of this process, without the caller's
   TCP hop. The three are measured in turns, one key of each after the
   other, after a warm-up, so that a busy machine weighs on all alike;
   the median and the 90th percentile of each, and the ratios; once back
   to back, and once with a pause before each key, as a caller types
   (the processes asleep when it comes, their caches cold). Goal: the
   door's median at most 1.5 times (a), which differs from the door's way
   only by the board; against (b) the ratio also holds the TCP round
   trip, which no way of reaching a caller is without.
2. Start-up: from the caller's choice of a door that prints one word and
   ends, to the word on his line, box included; median and 90th
   percentile in ms (goal: < 100), against the same program started
   directly in a pseudo-terminal, measured in turns as well.
"""

import argparse
import os
import pty
import select
import socket
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testing", "e2e"))

DOORS = """
[CAT]
COMMAND=/bin/cat
DROP_FILES=NONE
[HELLO]
COMMAND=/bin/echo READY
DROP_FILES=NONE
"""

WARM_UP = 30
GAP = 0.0005  # seconds between two trips, keys apart


def p90(samples):
    s = sorted(samples)
    return s[min(len(s) - 1, int(len(s) * 0.9))]


class DirectCat:
    """cat in a pseudo-terminal of this process: the baseline."""

    def __init__(self):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execv("/bin/cat", ["cat"])

    def trip(self, key):
        t = time.perf_counter()
        os.write(self.fd, key)
        got = b""
        while key not in got:  # the terminal's echo (cat sees whole lines only)
            if not select.select([self.fd], [], [], 5)[0]:
                raise SystemExit("the direct cat did not echo")
            got += os.read(self.fd, 1024)
        return time.perf_counter() - t

    def close(self):
        os.kill(self.pid, 9)
        os.waitpid(self.pid, 0)
        os.close(self.fd)


class RelayedCat:
    """cat in a pseudo-terminal behind a bare relay, over TCP."""

    def __init__(self, bin_dir):
        self.relay = subprocess.Popen([os.path.join(bin_dir, "pty_relay"), "/bin/cat"], stdout=subprocess.PIPE)
        port = int(self.relay.stdout.readline())
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def trip(self, key):
        t = time.perf_counter()
        self.sock.sendall(key)
        got = b""
        while key not in got:
            if not select.select([self.sock], [], [], 5)[0]:
                raise SystemExit("the relayed cat did not echo")
            part = self.sock.recv(1024)
            if not part:
                raise SystemExit("the relay closed")
            got += part
        return time.perf_counter() - t

    def close(self):
        self.sock.close()
        try:
            self.relay.wait(5)
        except subprocess.TimeoutExpired:
            self.relay.kill()
            self.relay.wait()


def door_trip(c, key):
    t = time.perf_counter()
    c.send(key)
    while key not in c.text:
        if not c.read_some(5):
            raise SystemExit("the door's line closed")
    took = time.perf_counter() - t
    c.text.clear()
    return took


def direct_start():
    t = time.perf_counter()
    pid, fd = pty.fork()
    if pid == 0:
        os.execv("/bin/echo", ["echo", "READY"])
    got = b""
    while b"READY" not in got:
        select.select([fd], [], [], 5)
        got += os.read(fd, 1024)
    took = time.perf_counter() - t
    os.waitpid(pid, 0)
    os.close(fd)
    return took


def door_start(c):
    t = time.perf_counter()
    c.line("HELLO")
    c.expect("READY")
    took = time.perf_counter() - t
    c.expect("Door (number or name")
    return took


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"))
    ap.add_argument("--keys", type=int, default=2000)
    ap.add_argument("--starts", type=int, default=40)
    ap.add_argument("--smoke", action="store_true")
    a = ap.parse_args()
    if a.smoke:
        a.keys, a.starts = 40, 3
    os.environ["BBS_BIN_DIR"] = os.path.abspath(a.bin)
    from bbsrun import Host

    host = Host(dlls=("KRVDOORS",))
    # Keys back to back, and keys apart as a caller types them (every
    # process asleep when the key comes): door, relayed, direct.
    echo, echo_apart = ([], [], []), ([], [], [])
    door_starts, direct_starts = [], []
    try:
        with open(os.path.join(host.dir, "DOORS.CFG"), "w") as f:
            f.write(DOORS)
        host.start()
        host.run("user", "add", "Member", "USER", stdin="memberpw\n")
        c = host.raw()
        c.log_on("Member", "memberpw")
        c.line("1")
        c.expect("Door (number or name")

        for i in range(a.starts + 2):
            door = door_start(c)
            direct = direct_start()
            if i >= 2:  # the first calls fill the caches
                door_starts.append(door)
                direct_starts.append(direct)

        c.line("CAT")
        c.expect("Opening CAT")
        time.sleep(0.3)
        c.read_some(0.2)
        c.text.clear()
        direct, relayed = DirectCat(), RelayedCat(os.environ["BBS_BIN_DIR"])
        try:
            for gap, keys in ((0.0, echo), (GAP, echo_apart)):
                for i in range(WARM_UP + a.keys):
                    key = bytes([97 + i % 26])
                    # Each goes first in its turn.
                    trips = [lambda: door_trip(c, key), lambda: relayed.trip(key), lambda: direct.trip(key)]
                    first = i % 3
                    took = [0.0] * 3
                    for j in range(3):
                        k = (first + j) % 3
                        if gap:
                            time.sleep(gap)
                        took[k] = trips[k]()
                    if i >= WARM_UP:
                        for k in range(3):
                            keys[k].append(took[k])
        finally:
            direct.close()
            relayed.close()
    finally:
        host.cleanup()
    load = os.getloadavg()[0]
    print(f"load average {load:.2f}")
    for title, (door_keys, relay_keys, direct_keys) in (("back to back", echo),
                                                       (f"{GAP * 1e3:.1f} ms apart", echo_apart)):
        dm, rm, bm = (statistics.median(k) for k in (door_keys, relay_keys, direct_keys))
        print(f"echo of a key, {title} ({len(door_keys)} each, in turns), median / p90:")
        print(f"  door {dm * 1e6:.0f} / {p90(door_keys) * 1e6:.0f} us; "
              f"(a) relayed pty {rm * 1e6:.0f} / {p90(relay_keys) * 1e6:.0f} us; "
              f"(b) pty in this process {bm * 1e6:.0f} / {p90(direct_keys) * 1e6:.0f} us")
        print(f"  ratio door/(a) {dm / rm:.2f} / {p90(door_keys) / p90(relay_keys):.2f} (goal: median <= 1.5); "
              f"door/(b) {dm / bm:.2f} / {p90(door_keys) / p90(direct_keys):.2f}")
    sm, dsm = statistics.median(door_starts), statistics.median(direct_starts)
    print(f"start-up ({len(door_starts)} each): door median {sm * 1e3:.1f} ms, p90 {p90(door_starts) * 1e3:.1f} ms "
          f"(goal < 100); direct pty median {dsm * 1e3:.1f} ms, ratio {sm / dsm:.1f}")
    if min(min(k) for k in echo + echo_apart) <= 0 or sm <= 0:
        raise SystemExit("nothing measured")


if __name__ == "__main__":
    main()
