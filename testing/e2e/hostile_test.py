"""Hostile callers on loopback against a real bbshost, with the gate's
limits shortened through WGSERV.CFG so that each test takes seconds: silent
sockets on every line, a password-guessing loop, guessers beside an honest
caller, and floods of sign-ups and unknown user-IDs. Other addresses are
played by binding sources such as 127.0.0.2; nothing leaves loopback."""

import os
import statistics
import threading
import time
import unittest

from bbsrun import Host

GATE_DEFAULTS = {"MAX_LINES_PER_ADDRESS": "3", "CALLS_PER_MINUTE": "10", "SIGN_UPS_PER_HOUR": "3",
                 "LOGON_FAILURE_DELAY_SECONDS": "5", "LOGON_FAILURES_BEFORE_LOCKOUT": "10"}


def gate(**settings):
    wanted = dict(GATE_DEFAULTS)
    wanted.update({k: str(v) for k, v in settings.items()})
    return wanted


def told_on_refusal(caller):
    """The text a refused caller gets before the board closes the call."""
    caller.wait_closed(5)
    return caller.text.decode("latin-1")


class Hostile(unittest.TestCase):
    def start(self, dlls=("KRVTSTA",), **settings):
        self.host = Host(dlls=dlls, settings=gate(**settings))
        self.addCleanup(self.host.cleanup)
        for user_id in ("Target", "Victim"):
            r = self.host.run("user", "add", user_id, "USER", stdin="rightpw1\n")
            self.assertEqual(r.returncode, 0, r.stderr)
        self.host.start()
        return self.host

    def audit_size(self):
        path = os.path.join(self.host.dir, "AUDIT.TXT")
        return os.path.getsize(path) if os.path.exists(path) else 0

    def test_silent_sockets_on_every_line_give_way_to_a_real_caller(self):
        host = self.start(LINES=8, LOGON_TIMEOUT_SECONDS=3)
        silent = [host.raw(source=f"127.0.0.{2 + i // 3}") for i in range(8)]  # 3 lines per address
        for s in silent:
            s.expect("User-ID")
        extra = host.raw(source="127.0.0.2")                 # a fourth line for that address
        self.assertIn("holds 3 lines of this board already", told_on_refusal(extra))
        # Every line taken: an address that holds three at the prompts gives
        # its oldest up to a real caller at once.
        caller = host.raw()
        caller.log_on("Target", "rightpw1")
        self.assertIn("Every line is taken", told_on_refusal(silent[0]))
        start = time.time()
        for s in silent[1:]:
            s.expect("You did not sign on in time.", timeout=10)
            self.assertTrue(s.wait_closed(5))
        self.assertLess(time.time() - start, 6)
        self.assertRegex(host.audit(), r"A caller from 127\.0\.0\.\d did not sign on within 3 s")

    def test_a_guessing_loop_is_slowed_then_locked_out(self):
        # Scaled from a minute to 12 s: tries slow to one a second after 3
        # failures, and the address is locked out after 8.
        host = self.start(LOGON_FAILURES_BEFORE_DELAY=3, LOGON_FAILURE_DELAY_SECONDS=1,
                          LOGON_FAILURES_BEFORE_LOCKOUT=8, LOCKOUT_MINUTES=1, CALLS_PER_MINUTE=0)
        waiting = host.raw()                                 # opened before the lock-out
        waiting.expect("User-ID")
        answered, refused_calls, end = 0, 0, time.time() + 12
        caller = None
        while time.time() < end:
            if caller is None or caller.closed:
                caller = host.raw()
                try:
                    caller.expect("User-ID", timeout=5)
                except AssertionError:
                    refused_calls += 1
                    self.assertIn("Too many failed log-ons from your address", caller.text.decode("latin-1"))
                    caller = None
                    time.sleep(0.2)
                    continue
            caller.line("Target")
            caller.expect("Password: ")
            caller.line("guess%d" % answered)
            caller.expect("Wrong password.", timeout=10)
            answered += 1
            if not caller.wait_closed(0.05):
                caller.expect("User-ID")
        # Eight tries checked, and at most the rest of the last call's tries
        # answered unchecked after the lock-out.
        self.assertLessEqual(answered, 10)
        self.assertGreaterEqual(answered, 8)
        self.assertGreater(refused_calls, 0)
        self.assertIn("127.0.0.1 is refused for 1 minute after 8 failed log-ons", host.audit())
        # The right password on the call that was already open: the answer of
        # a wrong one, byte for byte.
        answers = []
        for password in ("rightpw1", "wrongpw1"):
            waiting.line("Target")
            waiting.expect("Password: ")
            waiting.line(password)
            answers.append(waiting.expect("User-ID"))
        self.assertEqual(answers[0], answers[1])
        self.assertIn("Wrong password.", answers[0])
        # Another address signs on with the right password.
        other = host.raw(source="127.0.0.2")
        other.expect("User-ID")
        other.line("Target")
        other.expect("Password: ")
        other.line("rightpw1")
        other.expect("Welcome, Target!", timeout=15)        # the user-ID's tries are slowed too

    def test_an_honest_callers_round_trips_stay_within_twice_their_baseline_while_8_lines_guess(self):
        # No delay and no lock-out: the guessers hash all the time.
        host = self.start(LINES=10, MAX_LINES_PER_ADDRESS=0, CALLS_PER_MINUTE=0,
                          LOGON_FAILURE_DELAY_SECONDS=0, LOGON_FAILURES_BEFORE_LOCKOUT=0)
        witness = host.raw()
        witness.log_on("Target", "rightpw1")

        def round_trips(n):
            times = []
            for _ in range(n):
                t = time.perf_counter()
                witness.line("testa x")
                witness.expect("The command had 2 words.")
                times.append(time.perf_counter() - t)
            return statistics.median(times)

        baseline = round_trips(60)
        stop = threading.Event()
        checked = [0]

        def guess(caller):
            """One call: three wrong passwords, then the board hangs up."""
            caller.expect("User-ID")
            for _ in range(3):
                caller.line("Victim")
                caller.expect("Password: ")
                caller.line("guess")
                caller.expect("Wrong password.", timeout=20)
                checked[0] += 1
            caller.wait_closed(5)

        guessers = []
        for i in range(8):
            c = host.raw(source=f"127.0.1.{i}")
            t = threading.Thread(target=self._redial, args=(host, c, guess, stop, i), daemon=True)
            guessers.append(t)
            t.start()
        time.sleep(1)
        try:
            loaded = round_trips(60)
        finally:
            stop.set()
            for t in guessers:
                t.join(30)
        self.assertGreater(checked[0], 8)
        # Medians; a loopback round trip is tens of microseconds, below
        # the scheduler's noise on a shared machine, so the baseline is
        # taken as at least 2 ms. A hash on the host's thread costs more.
        self.assertLess(loaded, 2 * max(baseline, 0.002), f"baseline {baseline * 1000:.2f} ms, "
                        f"with guessers {loaded * 1000:.2f} ms, {checked[0]} tries checked")

    @staticmethod
    def _redial(host, first, guess, stop, i):
        caller = first
        while not stop.is_set():
            guess(caller)
            caller.close()
            caller = host.raw(source=f"127.0.1.{i}")

    def flood(self, source_base, seconds, one_call):
        """Calls from 2 addresses in turn for `seconds`, each call made by
        `one_call(caller)`; the number of calls the board took."""
        taken, end, i = 0, time.time() + seconds, 0
        while time.time() < end:
            caller = self.host.raw(source=f"{source_base}.{i % 2}")
            i += 1
            try:
                caller.expect("User-ID", timeout=2)
            except AssertionError:
                caller.close()
                continue
            taken += 1
            try:
                one_call(caller)
            except AssertionError:
                pass
            caller.close()
        return taken

    def test_floods_of_sign_ups_and_unknown_user_ids_leave_the_audit_trail_small(self):
        # No plug-in: the test plug-in audits every user-ID it is asked about.
        host = self.start(dlls=(), CALL_BURST=5)
        before, console_before = self.audit_size(), len(host.console())
        made = [0]

        def sign_up(caller):                                 # at the user-ID prompt
            made[0] += 1
            caller.line("NEW")
            caller.expect("Choose a user-ID", timeout=2)
            caller.line("Flood%d" % made[0])
            caller.expect("Choose a password", timeout=2)
            caller.line("floodpw1")
            caller.expect("again", timeout=2)
            caller.line("floodpw1")
            caller.expect("Your choice: ", timeout=2)

        taken = self.flood("127.0.2", 6, sign_up)
        names = host.run("user", "list").stdout
        accounts = names.count("Flood")
        self.assertLessEqual(accounts, 2 * 3, names)         # three an hour from each address
        self.assertGreater(accounts, 0, names)

        def unknown(caller):
            for n in range(3):
                caller.line("Nobody%d" % n)
                caller.expect("no user with that ID", timeout=2)

        taken += self.flood("127.0.3", 6, unknown)
        grown = self.audit_size() - before
        self.assertGreater(taken, 10)
        # New accounts are each written (at most 6); the rest is counted.
        self.assertLess(grown - accounts * 120, 3000, host.audit())
        self.assertIn("SIGN-UP REFUSED", host.audit())
        self.assertIn("CALL REFUSED", host.audit())
        self.assertLess(len(host.console()) - console_before, 20000)
        caller = host.raw(source="127.0.0.9")                 # the board still serves
        caller.log_on("Target", "rightpw1")


if __name__ == "__main__":
    unittest.main()
