"""Callers on Debian's OpenSSH client in a real bbshost: the same road as
telnet callers (sign-up, log-on, the door's limits), the File Viewer paging
at the size of the SSH client's window and following it when it changes,
and Call Back and NoGhost doing to an SSH call what they do to a telnet
call. A telnet and an SSH caller share the lines and the who list."""

import os
import re
import signal
import time
import unittest

import pexpect

from bbsrun import Host, free_port

WAIT_SECONDS = 4
PAGE_PROMPT = r"X\) exit: "


def numbered(text):
    return [int(l.split()[0]) for l in text.replace("\r\n", "\n").split("\n") if re.match(r"^ +\d+  ", l)]


def first_full_page(c):
    """Pages on from the text's head to the first page that is all numbers."""
    for _ in range(6):
        c.sendline("n")
        c.expect(PAGE_PROMPT)
        lines = [l for l in c.before.replace("\r\n", "\n").split("\n")[2:-1] if l.strip()]
        if lines and all(re.match(r"^ +\d+  ", l) for l in lines):
            return c.before
    raise AssertionError("no page of numbers: " + c.before)


def log_on(c, user_id, password):
    c.sendline(user_id)
    c.expect("Password: ")
    c.sendline(password)
    c.expect("Your choice: ")


class Ssh(unittest.TestCase):
    def start(self, dlls=("KRVTSTA",), settings=None, options=None):
        wanted = {"SSH_PORT": str(free_port())}
        wanted.update(settings or {})
        self.host = Host(dlls=dlls, settings=wanted, options=options)
        self.host.start()
        self.assertIn(f"SSH            127.0.0.1:{self.host.ssh_port}", self.host.console())
        return self.host

    def tearDown(self):
        if hasattr(self, "host"):
            self.host.cleanup()

    def test_sign_up_log_on_and_the_who_list_beside_a_telnet_caller(self):
        host = self.start()
        c = host.ssh(user="anyone")
        c.sendline("NEW")
        c.expect("Choose a user-ID")
        c.sendline("Shelly")
        c.expect("Choose a password")
        c.sendline("shellpw1")
        c.expect("again")
        c.sendline("shellpw1")
        c.expect("Your choice: ")
        c.sendline("G")
        c.expect("Goodbye")
        c.expect(pexpect.EOF)           # the board ends the SSH session
        c.close()
        self.assertEqual(c.exitstatus, 0)
        host.wait_console("line 0: call ended: logged off")

        t = host.telnet()
        log_on(t, "Sysop", host.sysop_password)
        s = host.ssh(user="Shelly")
        s.sendline("Shelly")
        s.expect("Password: ")
        s.sendline("wrong")                 # not echoed, and refused as on telnet
        s.expect("Wrong password.")
        self.assertNotIn("wrong", s.before)
        log_on(s, "Shelly", "shellpw1")
        for caller in (s, t):
            caller.sendline("W")
            caller.expect("Your choice: ")
            who = caller.before
            self.assertRegex(who, r"\n\s+00\s+Sysop\s+TELNET\s")
            self.assertRegex(who, r"\n\s+01\s+Shelly\s+SSH\s")
        self.assertRegex(host.console(), r"line 1: SSH call from 127\.0\.0\.1:\d+")
        self.assertIn("line 1: terminal ", host.console())

    def test_the_file_viewer_pages_at_the_window_and_follows_a_resize(self):
        host = self.start(dlls=("KRVFV",))
        c = host.ssh(rows=16, columns=60)    # the account says 80 x 24: the window wins
        log_on(c, "Sysop", host.sysop_password)
        c.sendline("file")
        c.expect("File name: ")
        c.sendline("files/NUMBERS.TXT")
        c.expect(PAGE_PROMPT)
        page = first_full_page(c)
        # A 16-line window: a page of 13 lines, the first the line end the
        # last page stopped at; 12 numbers, each line within 59 columns.
        first = numbered(page)
        self.assertEqual(first, list(range(first[0], first[0] + 12)), page)
        self.assertLessEqual(max(len(l) for l in page.split("\r\n")), 59)
        c.setwinsize(10, 60)                # the client tells the board: window-change
        time.sleep(0.5)
        c.sendline("x")
        c.expect("Your choice: ")
        c.sendline("file")
        c.expect("File name: ")
        c.sendline("files/NUMBERS.TXT")
        c.expect(PAGE_PROMPT)
        page = first_full_page(c)
        later = numbered(page)
        self.assertEqual(later, list(range(later[0], later[0] + 6)), page)
        c.sendline("x")
        c.expect("Your choice: ")

    def test_a_hung_ssh_call_is_a_ghost_that_the_callers_password_clears(self):
        host = self.start(dlls=("KRVCALBK", "KRVGHOST"), options={"krvcalbk.mcv": {4: str(WAIT_SECONDS)}})
        r = host.run("user", "add", "Member", "USER", stdin="memberpw\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        hung = host.ssh()
        log_on(hung, "Member", "memberpw")
        os.kill(hung.pid, signal.SIGSTOP)   # the client stops; its connection stays open
        try:
            again = host.ssh()
            again.sendline("Member")
            again.expect("Password: ")
            again.sendline("memberpw")
            again.expect("Welcome, Member!")
            again.expect("Your choice: ")
            host.wait_console("line 0: call ended")
            again.sendline("W")
            again.expect("Your choice: ")
            self.assertEqual(len(re.findall(r"^\s+\S\S\s+Member\b", again.before, re.M)), 1, again.before)
            self.assertRegex(host.audit(), r"KRV NoGhost: USER NOGHOSTED\s+User-ID: Member")
        finally:
            os.kill(hung.pid, signal.SIGCONT)
        hung.expect(pexpect.EOF)            # the hung call was closed by the board

    def test_a_caller_who_calls_back_too_soon_is_refused_over_ssh(self):
        host = self.start(dlls=("KRVCALBK", "KRVGHOST"), options={"krvcalbk.mcv": {4: str(WAIT_SECONDS)}})
        r = host.run("user", "add", "Member", "USER", stdin="memberpw\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        first = host.ssh()
        log_on(first, "Member", "memberpw")
        first.sendline("G")
        first.expect(pexpect.EOF)
        again = host.ssh()
        again.sendline("Member")
        again.expect("Password: ")
        again.sendline("memberpw")
        again.expect("you may call again on")
        again.expect("Goodbye!")
        again.expect(pexpect.EOF)
        self.assertNotIn("Welcome, Member!", again.before)
        self.assertRegex(host.audit(), r"KRV Call Back delayed Log-on\s+User-ID: Member")

    def test_the_doors_limits_and_deadline_cover_ssh(self):
        host = self.start(settings={"MAX_LINES_PER_ADDRESS": "1", "LOGON_TIMEOUT_SECONDS": "3"})
        t = host.telnet()                   # the address's one line
        refused = host.ssh(wait_for=None)
        refused.expect(pexpect.EOF)
        self.assertNotIn("User-ID", refused.before)
        t.close()
        host.wait_console("line 0: call ended")
        slow = host.ssh()                   # never answers: the deadline ends the call
        slow.expect(pexpect.EOF, timeout=15)
        host.wait_console("line 0: call ended")
        self.assertTrue(host.alive())


if __name__ == "__main__":
    unittest.main()
