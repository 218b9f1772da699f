"""Callers of a real bbshost use the Forums: one posts, the other's new-scan
shows it, a reply quotes it, a guest without the write key is refused, a
search finds it; an SSH caller reads it too; and a kill -9 while callers post
loses no post that was reported saved."""

import os
import re
import signal
import sqlite3
import threading
import time
import unittest

from bbsrun import Host


def forums(caller):
    caller.line("F")
    caller.expect("Forums: ")


def read_until(caller, text):
    """Enter at each "more" prompt until `text` has been shown; all that was shown."""
    seen = ""
    for _ in range(10):
        seen += caller.expect("Q)uit --")
        if text in seen:
            return seen
        caller.line("")
    raise AssertionError(f"{text!r} not shown: {seen[-400:]!r}")


def post(caller, area, subject, lines):
    caller.line("P")
    caller.expect("Which area")
    caller.line(area)
    caller.expect("Topic: ")
    caller.line(subject)
    caller.expect("/A abandons it.")
    for line in lines:
        caller.line(line)
    caller.line("/S")
    saved = caller.expect("Forums: ")
    return saved


class ForumsOverTelnetAndSsh(unittest.TestCase):
    def setUp(self):
        self.host = Host(dlls=("KRVFORUM",), settings={"SSH_PORT": str(_free_port()), "WEB_PORT": str(_free_port())})
        for user_id, password in (("Alice", "alicepw1"), ("Bob", "bobpass1")):
            made = self.host.run("user", "add", user_id, "USER", stdin=f"{password}\n{password}\n")
            self.assertEqual(made.returncode, 0, made.stderr)
        self.host.start()

    def tearDown(self):
        self.host.cleanup()

    def test_post_new_scan_reply_search_and_a_guest_refused(self):
        alice = self.host.raw()
        alice.log_on("Alice", "alicepw1")
        forums(alice)
        saved = post(alice, "General", "Modem wanted", ["Who sells a 2400 baud modem?"])
        self.assertRegex(saved, r"Your post #\d+ is saved in General")

        bob = self.host.raw()
        bob.expect("User-ID")
        bob.line("Bob")
        bob.expect("Password: ")
        bob.line("bobpass1")
        logon = bob.expect("Your choice: ")
        self.assertRegex(logon, r"\d+ new posts in your areas")
        forums(bob)
        bob.line("N")
        seen = read_until(bob, "Modem wanted")     # a page at a time, up to Alice's post
        self.assertIn("from Alice", seen)
        self.assertIn("Who sells a 2400 baud modem?", seen)
        bob.line("R")
        bob.expect("/L lists them.")
        bob.line("/L")
        bob.expect("2: > Who sells a 2400 baud modem?")
        bob.line("I have one.")
        bob.line("/S")
        self.assertRegex(bob.expect("Forums: "), r"is saved in General")

        alice.line("N")
        reply = read_until(alice, "I have one.")
        self.assertIn("Re: Modem wanted", reply)
        self.assertIn("> Who sells a 2400 baud modem?", reply)
        self.assertIn("I have one.", reply)
        alice.line("Q")
        alice.expect("Forums: ")
        alice.line("S")
        alice.expect("Words to search for")
        alice.line("baud modem")
        found = alice.expect("Number to read")
        self.assertIn("Modem wanted", found)

        guest = self.host.raw()
        guest.sign_up("Visitor", "visitpw1")        # a new caller: the DEMO class, no USER key
        forums(guest)
        guest.line("P")
        guest.expect("Which area")
        guest.line("General")
        self.assertIn("You may read General but not post in it.", guest.expect("Forums: "))

        alice.line("")
        alice.expect("Forums: ")
        alice.line("X")
        alice.expect("Your choice: ")
        alice.line("G")                         # one call per user-ID: Alice calls again by SSH
        alice.wait_closed()
        ssh = self.host.ssh()
        ssh.sendline("Alice")
        ssh.expect("Password: ")
        ssh.sendline("alicepw1")
        ssh.expect("Your choice: ")
        ssh.sendline("F")
        ssh.expect("Forums: ")
        ssh.sendline("R")
        ssh.expect("Which area")
        ssh.sendline("General")
        ssh.expect(r"Q\)uit --")
        ssh.sendline("")
        ssh.expect(r"Q\)uit --")
        self.assertIn("Modem wanted", ssh.before)
        ssh.close(force=True)

    def test_a_web_caller_posts_and_searches_and_a_telnet_caller_reads_it(self):
        from web_test import WebCaller
        bob = WebCaller(self.host.web_port)
        bob.expect("User-ID")
        bob.line("Bob")
        bob.expect("Password: ")
        bob.line("bobpass1")
        bob.expect("Your choice: ")
        forums(bob)
        saved = post(bob, "General", "Typed in a browser", ["Sent through the web terminal."])
        self.assertRegex(saved, r"is saved in General")
        bob.line("S")
        bob.expect("Words to search for")
        bob.line("browser")
        self.assertIn("Typed in a browser", bob.expect("Number to read"))

        alice = self.host.raw()
        alice.log_on("Alice", "alicepw1")
        forums(alice)
        alice.line("N")
        seen = read_until(alice, "Sent through the web terminal.")
        self.assertIn("from Bob", seen)

    def test_the_operators_commands_reach_the_served_board(self):
        posted = self.host.run("module", "forums", "post", "Help", "Sysop", "Opening hours", stdin="Open all night.\n")
        self.assertEqual(posted.returncode, 0, posted.stderr)
        self.assertRegex(posted.stdout, r"stored as #\d+ in Help")
        exported = self.host.run("module", "forums", "export", "Help")
        self.assertEqual(exported.returncode, 0, exported.stderr)
        lines = exported.stdout.splitlines()
        self.assertIn('"subject":"Opening hours","body":"Open all night.\\n"', lines[-1])
        # More than a request to the control socket may carry.
        many = "\n".join(lines * 40) + "\n"
        self.assertGreater(len(many), 4096)
        imported = self.host.run("module", "forums", "import", "Visitors", stdin=many)
        self.assertEqual(imported.returncode, 0, imported.stderr)
        self.assertIn(f"{len(lines) * 40} posts stored in Visitors", imported.stdout)
        self.assertEqual([f for f in os.listdir(self.host.dir) if f.startswith("BBSHOST-IN.")], [])
        self.assertIn("FORUM AREA IMPORTED", self.host.audit())
        refused = self.host.run("module", "forums", "delete", "999999")
        self.assertEqual(refused.returncode, 1)
        self.assertIn("no post #999999", refused.stdout)
        bad = self.host.run("module", "forums", "import", "Visitors", stdin="{not json\n")
        self.assertEqual(bad.returncode, 1)
        self.assertIn("line 1:", bad.stdout)

    def test_a_killed_board_keeps_every_post_it_called_saved(self):
        saved = {}
        stop = threading.Event()

        def poster(name, password):
            caller = self.host.raw()
            caller.log_on(name, password)
            forums(caller)
            n = 0
            try:
                while not stop.is_set() and n < 200:
                    n += 1
                    text = post(caller, "Visitors", f"{name} {n}", [f"post {n} of {name}"])
                    m = re.search(r"Your post #(\d+) is saved", text)
                    if m:
                        saved[int(m.group(1))] = f"{name} {n}"
            except (AssertionError, OSError):
                pass                            # the board went away mid-post

        self.host.stop()
        # Posting limits off, so that the callers post as fast as they can.
        self.host.set_options("KRVFORUM.MCV", {4: "0", 5: "0"})
        self.host.start()
        threads = [threading.Thread(target=poster, args=a) for a in (("Alice", "alicepw1"), ("Bob", "bobpass1"))]
        for t in threads:
            t.start()
        time.sleep(3)
        self.host.proc.send_signal(signal.SIGKILL)
        self.host.proc.wait()
        stop.set()
        for t in threads:
            t.join(30)
        self.assertGreater(len(saved), 0)
        db = sqlite3.connect(os.path.join(self.host.dir, "FORUMS.DB"))
        self.assertEqual(db.execute("PRAGMA integrity_check").fetchone()[0], "ok")
        db.execute("INSERT INTO post_words(post_words) VALUES ('integrity-check')")  # raises when the index is off
        stored = dict(db.execute("SELECT id, subject FROM posts"))
        for post_id, subject in saved.items():
            self.assertEqual(stored.get(post_id), subject)
        db.close()


def _free_port():
    from bbsrun import free_port
    return free_port()


if __name__ == "__main__":
    unittest.main()
