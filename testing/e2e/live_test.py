"""The operator runs the board while it is served: who, say, kick, user set,
user delete, purge and cleanup reach the running bbshost through its
control socket, take effect at once, and lose nothing of what callers do
meanwhile; a kill -9 in the middle leaves nothing half-done."""

import os
import socket
import sqlite3
import stat
import struct
import subprocess
import threading
import time
import unittest

from bbsrun import Host

# Offsets in the 304-byte account record.
CREDITS = 280
CLASS = 256


def account(host, user_id):
    """The account record of user_id as the file holds it, or None."""
    db = sqlite3.connect(os.path.join(host.dir, "ACCBB.DAT"))
    row = db.execute("SELECT record FROM records WHERE key = ? COLLATE NOCASE", (user_id,)).fetchone()
    db.close()
    return None if row is None else bytes(row[0])


def credits(record):
    return struct.unpack_from("<i", record, CREDITS)[0]


def class_name(record):
    return record[CLASS:CLASS + 24].split(b"\0")[0].decode()


class Live(unittest.TestCase):
    def setUp(self):
        self.host = Host(settings={"CLEANUP_TIME": "23:59"})
        for user_id, password in (("Alice", "alicepw1"), ("Bob", "bobpw123"), ("Carol", "carolpw1")):
            self.run_ok("user", "add", user_id, "USER", stdin=password + "\n")

    def tearDown(self):
        self.host.cleanup()

    def run_ok(self, *args, stdin=None):
        r = self.host.run(*args, stdin=stdin)
        self.assertEqual(r.returncode, 0, f"{args}: {r.stdout} {r.stderr}")
        return r.stdout

    def line_of(self, user_id):
        for row in self.run_ok("who").splitlines()[1:]:
            words = row.split()
            if len(words) > 2 and words[2] == user_id:
                return words[0]
        self.fail(f"{user_id} not in who")

    def typing(self, caller):
        """The caller is served: a menu choice gets its answer."""
        caller.line("?")
        caller.expect("Your choice: ")

    def test_each_command_takes_effect_at_once_and_nothing_is_lost(self):
        self.host.start()
        sock = os.path.join(self.host.dir, "BBSHOST.SOCK")
        self.assertEqual(stat.S_IMODE(os.stat(sock).st_mode), 0o600)
        alice, bob, carol = self.host.raw(), self.host.raw(), self.host.raw()
        alice.log_on("Alice", "alicepw1")
        bob.log_on("Bob", "bobpw123")
        carol.log_on("Carol", "carolpw1")
        self.host.wait_console("Carol logged on")

        who = self.run_ok("who")
        for name in ("Alice", "Bob", "Carol"):
            self.assertRegex(who, rf"\d+\s+\S+\s+{name}\s+Main menu\s+\d+:\d\d:\d\d\s+\S+\s+TELNET\s+127\.0\.0\.1\n")
        self.assertIn("3 lines in use", who)

        self.run_ok("say", self.line_of("Alice"), "hello Alice")
        alice.expect("Message from the Sysop: hello Alice")
        self.run_ok("say", "all", "the board is yours")
        for c in (alice, bob, carol):
            c.expect("Message from the Sysop: the board is yours")
            self.typing(c)

        # Changes to accounts of callers on-line survive their hang-up.
        self.run_ok("user", "set", "Alice", "credits", "777")
        self.run_ok("user", "set", "Bob", "class", "SYSOP")
        self.run_ok("user", "set", "Carol", "password", stdin="carolnew1\n")
        for c in (alice, bob, carol):
            self.typing(c)
        alice.close()
        self.host.wait_console("Alice logged off (hung up)")
        self.assertEqual(credits(account(self.host, "Alice")), 777)
        bob.close()
        self.host.wait_console("Bob logged off (hung up)")
        self.assertEqual(class_name(account(self.host, "Bob")), "SYSOP")
        carol.close()
        self.host.wait_console("Carol logged off (hung up)")
        again = self.host.raw()
        again.log_on("Carol", "carolnew1")

        # kick: the board's own log-off, named on the console.
        line = self.line_of("Carol")
        self.run_ok("kick", line)
        again.expect("logged you off")
        self.assertTrue(again.wait_closed())
        self.host.wait_console(f"line {line}: Carol logged off (logged off by the operator)")

        # user delete of a caller on-line: logged off, then gone for good.
        alice = self.host.raw()
        alice.log_on("Alice", "alicepw1")
        before = account(self.host, "Bob")
        out = self.run_ok("user", "delete", "Alice")
        self.assertIn("its caller was logged off", out)
        alice.expect("account has been removed")
        self.assertTrue(alice.wait_closed())
        self.host.wait_console("Alice logged off")
        self.assertIsNone(account(self.host, "Alice"))
        self.assertEqual(account(self.host, "Bob"), before, "another account was touched")

        # cleanup: not at once while callers are on, unless the operator
        # says so; then they are warned first, told and logged off.
        bob = self.host.raw()
        bob.log_on("Bob", "bobpw123")
        refused = self.host.run("cleanup")
        self.assertEqual(refused.returncode, 1, refused.stdout)
        self.assertIn("--now", refused.stderr)
        self.typing(bob)
        self.assertIn("daily clean-up done", self.run_ok("cleanup", "--in", "1"))
        bob.expect("The BBS closes for its daily clean-up in")
        bob.expect("daily clean-up")
        self.assertTrue(bob.wait_closed())
        bob = self.host.raw()
        bob.log_on("Bob", "bobpw123")
        self.assertIn("daily clean-up done", self.run_ok("cleanup", "--now"))
        self.assertTrue(bob.wait_closed())
        self.assertIn("0 accounts removed", self.run_ok("purge"))
        self.assertEqual(self.host.stop(), 0)
        self.assertFalse(os.path.exists(sock), "the socket outlived the board")

    def test_a_board_not_served_runs_the_commands_itself(self):
        # A socket left behind by a host that was killed.
        stale = socket.socket(socket.AF_UNIX)
        stale.bind(os.path.join(self.host.dir, "BBSHOST.SOCK"))
        stale.close()
        self.assertIn("not being served", self.run_ok("who"))
        r = self.host.run("kick", "0")
        self.assertEqual(r.returncode, 1)
        self.assertIn("not being served", r.stderr)
        self.run_ok("user", "set", "Alice", "credits", "5")
        self.assertEqual(credits(account(self.host, "Alice")), 5)
        self.host.start()
        self.assertIn("0 lines in use", self.run_ok("who"))

    def test_a_slow_or_hostile_client_does_not_stall_the_board(self):
        self.host.start()
        path = os.path.join(self.host.dir, "BBSHOST.SOCK")
        flood = socket.socket(socket.AF_UNIX)
        flood.connect(path)
        flood.settimeout(10)
        try:
            flood.sendall(b"x" * 10000)
        except OSError:
            pass  # closed before it took everything: refused just as well
        silent = []
        for _ in range(12):  # more than the board serves at once, all silent
            s = socket.socket(socket.AF_UNIX)
            s.connect(path)
            silent.append(s)
        caller = self.host.raw()
        caller.log_on("Alice", "alicepw1")
        start = time.time()
        self.typing(caller)
        self.assertLess(time.time() - start, 2)
        answer = b""
        try:
            while chunk := flood.recv(4096):
                answer += chunk
        except OSError:
            pass
        self.assertIn(b"= 2", answer)
        # The silent ones are dropped after a few seconds; the board answers.
        time.sleep(6)
        for s in silent:
            s.settimeout(5)
            try:
                self.assertEqual(s.recv(10), b"")
            except ConnectionResetError:
                pass
            s.close()
        self.assertIn("Alice", self.run_ok("who"))

    def test_kill_9_in_the_middle_leaves_nothing_half_done(self):
        """The host is killed while the operator changes accounts of callers
        who type: every account is whole, each credits value one that was
        set, and the board starts again."""
        self.host.start()
        callers = []
        for user_id, password in (("Alice", "alicepw1"), ("Bob", "bobpw123")):
            c = self.host.raw()
            c.log_on(user_id, password)
            callers.append(c)
        done = []
        stop = threading.Event()

        def operator():
            # Every kind of command, in turn, so that the kill finds one of
            # them under way.
            n = 1000
            while not stop.is_set():
                n += 1
                if n % 5 == 0:
                    self.host.run("user", "set", "Bob", "class", "SYSOP" if n % 2 else "USER")
                elif n % 7 == 0:
                    self.host.run("cleanup")
                elif n % 11 == 0:
                    self.host.run("say", "all", f"note {n}")
                    self.host.run("who")
                else:
                    r = self.host.run("user", "set", "Alice" if n % 2 else "Bob", "credits", str(n))
                    if r.returncode == 0:
                        done.append(n)

        t = threading.Thread(target=operator)
        t.start()
        time.sleep(3)
        for c in callers:
            try:
                c.line("?")
            except OSError:
                pass
        self.host.stop(9)
        stop.set()
        t.join(30)
        self.assertTrue(done, "no command went through before the kill")
        db = sqlite3.connect(os.path.join(self.host.dir, "ACCBB.DAT"))
        self.assertEqual(db.execute("PRAGMA integrity_check").fetchone()[0], "ok")
        db.close()
        for user_id in ("Alice", "Bob"):
            value = credits(account(self.host, user_id))
            self.assertTrue(value == 100 or 1000 < value <= max(done) + 12, f"{user_id}: {value}")
        self.assertIn(class_name(account(self.host, "Bob")), ("USER", "SYSOP"))
        answered = [n for n in done if n % 2]
        if answered:  # what the board answered as done is on the disk
            self.assertGreaterEqual(credits(account(self.host, "Alice")), max(answered))
        self.host.start()
        self.assertIn("0 lines in use", self.run_ok("who"))


if __name__ == "__main__":
    unittest.main()
