#!/usr/bin/env python3
"""What password guessing costs the other callers, and how fast callers sign
on, with passwords hashed on the worker pool against hashed on the host's
own thread (HASH_THREADS=0, as the host did before the pool), in one run.

    bench/gate_bench.py [--bin build/bin] [--witness-seconds S] [--seconds S]
    bench/gate_bench.py --logon-storm [--bin build/bin] [--callers N]
    bench/gate_bench.py --owner [--bin build/bin] [--guessers N] [--seconds S]
    bench/gate_bench.py --smoke [--logon-storm | --owner]     a short run of the same, for the tests

Every caller is on loopback (guessers bound to 127.0.1.x). The gate's
limits are off, so that the guessers hash all the time: this is the worst
case for the host's thread, not the defaults (with them a guesser is slowed
to one try in LOGON_FAILURE_DELAY_SECONDS and locked out soon after).

1. Witness: one caller signed on runs a closed loop of the test plug-in's
   command `testa x` for --witness-seconds, 2 ms apart; p50 and p99 of its round trips with 0, 4 and 16 lines
   guessing passwords, against the same with none, for each way of hashing.
2. Log-on throughput: 16 callers each log on, log off and call again for
   --seconds; sign-ons per second, pool against inline.
3. --logon-storm: N callers sign up at once; the time until the last one has
   his menu (all stay on until then), against the pure hashing time (N x one hash / worker threads,
   one hash timed here with the same library) as a ratio.
4. --owner: the gate's own defaults. The owner of a user-ID signs on once
   from his address; then N guessers, each from an address of its own, guess
   his password as fast as the board lets them, calling again when let go.
   After S seconds of it (and twice more, S seconds apart) the owner signs
   on again: the time from his password to his menu, against the same with
   nobody guessing.
"""

import argparse
import ctypes
import multiprocessing
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testing", "e2e"))

OPEN_GATE = {"MAX_LINES_PER_ADDRESS": "0", "CALLS_PER_MINUTE": "0", "SIGN_UPS_PER_HOUR": "0",
             "BOARD_SIGN_UPS_PER_HOUR": "0", "LOGON_TRIES_PER_USER_ID_DAY": "0",
             "LOGON_FAILURE_DELAY_SECONDS": "0", "LOGON_FAILURES_BEFORE_LOCKOUT": "0",
             "LOGON_TIMEOUT_SECONDS": "0", "NEW_USER_TIMEOUT_SECONDS": "0"}


def host_with(bbsrun, threads, lines, users=()):
    settings = dict(OPEN_GATE, LINES=str(lines), HASH_THREADS=str(threads))
    host = bbsrun.Host(settings=settings)
    for user_id in users:
        r = host.run("user", "add", user_id, "USER", stdin="benchpw1\n")
        if r.returncode != 0:
            raise SystemExit(r.stderr)
    return host.start()


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100.0 * (len(s) - 1))))]


WITNESS_PAUSE = 0.002  # between round trips: a busy caller, not a flood that takes a core


def witness_rounds(caller, seconds):
    times, end = [], time.perf_counter() + seconds
    while time.perf_counter() < end:
        time.sleep(WITNESS_PAUSE)
        t = time.perf_counter()
        caller.line("testa x")
        caller.expect("The command had 2 words.", timeout=60)
        times.append((time.perf_counter() - t) * 1000)
    return times


def guesser(port, i, stop, tries):
    """A process of its own (the witness's loop would starve a thread of
    this one): calls again and again, three wrong passwords a call."""
    import bbsrun
    while not stop.is_set():
        c = bbsrun.RawCaller(port, source="127.0.1.%d" % (i + 1))
        try:
            c.expect("User-ID", timeout=60)
            for _ in range(3):
                c.line("Victim")
                c.expect("Password: ", timeout=60)
                c.line("guess")
                c.expect("Wrong password.", timeout=60)
                with tries.get_lock():
                    tries.value += 1
                if stop.is_set():
                    break
        except AssertionError:
            if not stop.is_set():
                raise
        finally:
            c.close()


def witness_table(bbsrun, seconds, crowds=(0, 4, 16)):
    print("Witness round trips (ms) while lines guess passwords")
    print("%-22s %9s %8s %8s %10s %10s %9s %9s" % ("hashing", "guessers", "p50", "p99", "p50 ratio", "p99 ratio",
                                                 "rounds", "tries/s"))
    for threads, name in ((2, "pool (2 threads)"), (0, "inline (old)")):
        host = host_with(bbsrun, threads, 20, users=("Witness", "Victim"))
        try:
            w = host.raw()
            w.log_on("Witness", "benchpw1")
            witness_rounds(w, 0.5)  # warm-up
            base = None
            for guessers in crowds:
                stop, tries = multiprocessing.Event(), multiprocessing.Value("l", 0)
                workers = [multiprocessing.Process(target=guesser, args=(host.port, i, stop, tries), daemon=True)
                           for i in range(guessers)]
                for t in workers:
                    t.start()
                time.sleep(1 if guessers else 0)
                started, before = time.perf_counter(), tries.value
                times = witness_rounds(w, seconds)
                rate = (tries.value - before) / (time.perf_counter() - started)
                stop.set()
                for t in workers:
                    t.join(60)
                p50, p99 = percentile(times, 50), percentile(times, 99)
                if base is None:
                    base = (p50, p99)
                print("%-22s %9d %8.2f %8.2f %10.2f %10.2f %9d %9.1f" % (name, guessers, p50, p99, p50 / base[0],
                                                                        p99 / base[1], len(times), rate))
        finally:
            host.cleanup()


def logon_throughput(bbsrun, seconds):
    print("\nLog-on throughput: 16 callers log on, log off, call again, for %d s" % seconds)
    users = ["Caller%d" % i for i in range(16)]
    results = {}
    for threads, name in ((2, "pool (2 threads)"), (0, "inline (old)")):
        host = host_with(bbsrun, threads, 20, users=users)
        try:
            count, end = [0] * 16, time.time() + seconds

            def loop(i):
                while time.time() < end:
                    c = host.raw(source="127.0.2.%d" % (i + 1))
                    try:
                        c.log_on(users[i], "benchpw1")
                        count[i] += 1
                        c.line("G")
                        c.wait_closed(10)
                    finally:
                        c.close()

            workers = [threading.Thread(target=loop, args=(i,), daemon=True) for i in range(16)]
            t0 = time.perf_counter()
            for t in workers:
                t.start()
            for t in workers:
                t.join(seconds + 60)
            results[name] = sum(count) / (time.perf_counter() - t0)
            print("  %-20s %8.1f sign-ons/s" % (name, results[name]))
        finally:
            host.cleanup()
    print("  pool / inline: %.2f" % (results["pool (2 threads)"] / results["inline (old)"]))


def one_hash_seconds():
    lib = ctypes.CDLL("libcrypt.so.1")
    lib.crypt.restype = ctypes.c_char_p
    lib.crypt_gensalt.restype = ctypes.c_char_p
    setting = lib.crypt_gensalt(b"$y$", 0, None, 0)
    n, t = 20, time.perf_counter()
    for _ in range(n):
        lib.crypt(b"benchpw1", setting)
    return (time.perf_counter() - t) / n


def logon_storm(bbsrun, callers, threads=2):
    host = host_with(bbsrun, threads, min(256, callers))
    try:
        ready, go, done = threading.Barrier(callers + 1), threading.Event(), [0.0] * callers
        all_in = threading.Event()
        errors = []

        def sign_up(i):
            try:
                c = host.raw(source="127.0.3.%d" % (i % 250 + 1))
                c.expect("User-ID", timeout=60)
                c.line("NEW")
                c.expect("Choose a user-ID", timeout=60)
                c.line("Storm%d" % i)
                c.expect("Choose a password", timeout=60)
                c.line("stormpw1")
                c.expect("again", timeout=60)
                ready.wait(120)
                go.wait(120)
                c.line("stormpw1")
                c.expect("Your choice: ", timeout=120)
                done[i] = time.perf_counter()
                # Everyone stays on until the last has his menu: the
                # storm is of sign-ups, not of hang-ups between them.
                all_in.wait(180)
                c.close()
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(repr(e))
                try:
                    ready.abort()
                except threading.BrokenBarrierError:
                    pass

        workers = [threading.Thread(target=sign_up, args=(i,), daemon=True) for i in range(callers)]
        for t in workers:
            t.start()
        ready.wait(180)
        t0 = time.perf_counter()
        go.set()
        while not errors and not all(done) and time.perf_counter() - t0 < 180:
            time.sleep(0.01)
        all_in.set()
        for t in workers:
            t.join(180)
        if errors:
            raise SystemExit("storm failed: %s" % errors[0])
        total = max(done) - t0
        one = one_hash_seconds()
        pure = callers * one / threads
        print("Log-on storm: %d sign-ups at once, HASH_THREADS=%d" % (callers, threads))
        print("  one hash %.1f ms; pure hashing %d x %.1f ms / %d = %.2f s" % (one * 1000, callers, one * 1000,
                                                                           threads, pure))
        print("  time to the last menu %.2f s; ratio to pure hashing %.2f" % (total, total / pure))
    finally:
        host.cleanup()


def owner_guesser(port, i, stop, tries):
    """Calls again and again from its own address, guessing Victim's password;
    whatever the board answers (slowed, refused, locked out) it calls again."""
    import bbsrun
    while not stop.is_set():
        c = None
        try:
            c = bbsrun.RawCaller(port, source="127.0.2.%d" % (i + 1))
            c.expect("User-ID", timeout=10)
            for k in range(3):
                c.line("Victim")
                c.expect("Password: ", timeout=10)
                c.line("guess%d" % i)
                # After a wrong password (or a try refused unchecked) the prompt again; after the third, goodbye.
                c.expect("User-ID" if k < 2 else "Goodbye", timeout=60)
                with tries.get_lock():
                    tries.value += 1
                if stop.is_set():
                    break
        except (AssertionError, OSError):
            time.sleep(0.2)
        finally:
            if c is not None:
                c.close()


def owner_sign_on(host):
    c = host.raw(source="127.0.0.1")
    try:
        c.expect("User-ID", timeout=30)
        c.line("Victim")
        c.expect("Password: ", timeout=30)
        t = time.perf_counter()
        c.line("benchpw1")
        c.expect("Your choice: ", timeout=120)
        took = time.perf_counter() - t
        c.line("G")
        c.wait_closed(10)
        return took
    finally:
        c.close()


def owner_under_guessing(bbsrun, guessers, seconds, rounds):
    defaults = {"MAX_LINES_PER_ADDRESS": "3", "CALLS_PER_MINUTE": "10", "SIGN_UPS_PER_HOUR": "3",
                "LOGON_FAILURE_DELAY_SECONDS": "5", "LOGON_FAILURES_BEFORE_LOCKOUT": "10",
                "LOGON_TRIES_PER_USER_ID_DAY": "200", "LINES": str(min(256, 3 * guessers + 8))}
    host = bbsrun.Host(settings=defaults)
    try:
        r = host.run("user", "add", "Victim", "USER", stdin="benchpw1\n")
        if r.returncode != 0:
            raise SystemExit(r.stderr)
        host.start()
        alone = owner_sign_on(host)
        stop, tries = multiprocessing.Event(), multiprocessing.Value("l", 0)
        workers = [multiprocessing.Process(target=owner_guesser, args=(host.port, i, stop, tries), daemon=True)
                   for i in range(guessers)]
        for w in workers:
            w.start()
        times = []
        t0 = time.perf_counter()
        try:
            for _ in range(rounds):
                time.sleep(seconds)
                times.append(owner_sign_on(host))
        finally:
            stop.set()
            for w in workers:
                w.join(60)
        elapsed = time.perf_counter() - t0
        print("Owner under guessing: %d guessers from addresses of their own, the gate's defaults" % guessers)
        print("  guesses answered: %d in %.0f s (%.1f a minute)" % (tries.value, elapsed, tries.value * 60 / elapsed))
        print("  owner alone: %.3f s from password to menu" % alone)
        for i, t in enumerate(times):
            print("  owner after %3.0f s of guessing: %.3f s; ratio to alone %.2f" % ((i + 1) * seconds, t, t / alone))
        print("  worst: %.3f s (goal: within 2 s)" % max(times))
    finally:
        host.cleanup()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bin", default=os.path.join(HERE, "..", "build", "bin"))
    ap.add_argument("--witness-seconds", type=float, default=5, help="witness loop per row (default 5)")
    ap.add_argument("--seconds", type=int, default=10, help="length of each throughput run (default 10)")
    ap.add_argument("--logon-storm", action="store_true", help="only the storm of sign-ups")
    ap.add_argument("--owner", action="store_true", help="only the owner's sign-on while others guess")
    ap.add_argument("--guessers", type=int, default=30, help="guessers of --owner, 1..80 (default 30)")
    ap.add_argument("--callers", type=int, default=256, help="sign-ups of the storm, 1..256 (default 256)")
    ap.add_argument("--smoke", action="store_true",
                    help="a short run for the tests: 0.3 s a row, 0 and 4 guessers, 1 s of throughput, 16 sign-ups")
    a = ap.parse_args()
    if a.smoke:
        a.witness_seconds, a.seconds, a.callers, a.guessers = 0.3, 1, 16, 4
    if not 1 <= a.callers <= 256 or a.witness_seconds <= 0 or a.seconds < 1:
        raise SystemExit("--callers is 1..256; --witness-seconds above 0; --seconds at least 1")
    os.environ["BBS_BIN_DIR"] = os.path.abspath(a.bin)
    import bbsrun
    bbsrun.BIN = os.environ["BBS_BIN_DIR"]
    if a.logon_storm:
        logon_storm(bbsrun, a.callers)
        return
    if a.owner:
        if not 1 <= a.guessers <= 80:
            raise SystemExit("--guessers is 1..80")
        owner_under_guessing(bbsrun, a.guessers, a.seconds if a.smoke else max(a.seconds, 10), 1 if a.smoke else 3)
        return
    witness_table(bbsrun, a.witness_seconds, (0, 4) if a.smoke else (0, 4, 16))
    logon_throughput(bbsrun, a.seconds)


if __name__ == "__main__":
    main()
