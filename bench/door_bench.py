#!/usr/bin/env python3
"""What a door costs a caller, against the same program run directly in a
pseudo-terminal by this process, in one run.

    bench/door_bench.py [--bin build/bin] [--keys N] [--starts N]
    bench/door_bench.py --smoke      a short run of the same, for the tests

1. Echo: a telnet caller in the door /bin/cat types one key at a time and
   waits for it to come back (the door's terminal echoes it); p50 of the round trip against the same key written to cat in a
   pseudo-terminal of this process. Goal: the door at most 1.5 times it.
   The door's path also holds the telnet hop and the host, which the
   baseline has not: the ratio says what the whole way costs.
2. Start-up: from the caller's choice of a door that prints one word and
   ends, to the word on his line, box included; p50 in ms (goal: < 100),
   against the same program started directly in a pseudo-terminal.
"""

import argparse
import os
import pty
import select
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


def direct_echo(keys):
    pid, fd = pty.fork()
    if pid == 0:
        os.execv("/bin/cat", ["cat"])
    times = []
    try:
        for i in range(keys):
            key = bytes([97 + i % 26])
            t = time.perf_counter()
            os.write(fd, key)
            got = b""
            while key not in got:  # the terminal's echo (cat sees whole lines only)
                select.select([fd], [], [], 5)
                got += os.read(fd, 1024)
            times.append(time.perf_counter() - t)
    finally:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
    return statistics.median(times)


def direct_start(starts):
    times = []
    for _ in range(starts):
        t = time.perf_counter()
        pid, fd = pty.fork()
        if pid == 0:
            os.execv("/bin/echo", ["echo", "READY"])
        got = b""
        while b"READY" not in got:
            select.select([fd], [], [], 5)
            got += os.read(fd, 1024)
        times.append(time.perf_counter() - t)
        os.waitpid(pid, 0)
        os.close(fd)
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"))
    ap.add_argument("--keys", type=int, default=400)
    ap.add_argument("--starts", type=int, default=30)
    ap.add_argument("--smoke", action="store_true")
    a = ap.parse_args()
    if a.smoke:
        a.keys, a.starts = 20, 3
    os.environ["BBS_BIN_DIR"] = os.path.abspath(a.bin)
    from bbsrun import Host

    host = Host(dlls=("KRVDOORS",))
    try:
        with open(os.path.join(host.dir, "DOORS.CFG"), "w") as f:
            f.write(DOORS)
        host.start()
        host.run("user", "add", "Member", "USER", stdin="memberpw\n")
        c = host.raw()
        c.log_on("Member", "memberpw")
        c.line("1")
        c.expect("Door (number or name")

        starts = []
        for _ in range(a.starts):
            t = time.perf_counter()
            c.line("HELLO")
            c.expect("READY")
            starts.append(time.perf_counter() - t)
            c.expect("Door (number or name")
        door_start = statistics.median(starts)

        c.line("CAT")
        c.expect("Opening CAT")
        time.sleep(0.3)
        c.read_some(0.2)
        c.text.clear()
        times = []
        for i in range(a.keys):
            key = bytes([97 + i % 26])
            t = time.perf_counter()
            c.send(key)
            while key not in c.text:
                if not c.read_some(5):
                    raise SystemExit("the door's line closed")
            times.append(time.perf_counter() - t)
            c.text.clear()
        door_echo = statistics.median(times)
    finally:
        host.cleanup()
    base_echo = direct_echo(a.keys)
    base_start = direct_start(a.starts)
    load = os.getloadavg()[0]
    print(f"load average {load:.2f}")
    print(f"echo of a key: door {door_echo * 1e6:.0f} us, direct pty {base_echo * 1e6:.0f} us, "
          f"ratio {door_echo / base_echo:.2f} (goal <= 1.5)")
    print(f"start-up: door {door_start * 1e3:.1f} ms (goal < 100), direct pty {base_start * 1e3:.1f} ms, "
          f"ratio {door_start / base_start:.1f}")
    if door_echo <= 0 or door_start <= 0:
        raise SystemExit("nothing measured")


if __name__ == "__main__":
    main()
