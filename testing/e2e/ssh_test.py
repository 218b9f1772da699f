"""Callers on Debian's OpenSSH client in a real bbshost: the same road as
telnet callers (sign-up, log-on, the gate's limits), the File Viewer paging
at the size of the SSH client's window and following it when it changes,
and Call Back and NoGhost doing to an SSH call what they do to a telnet
call. A telnet and an SSH caller share the lines and the who list."""

import os
import re
import signal
import socket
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

    def call(self, mode, user_id, password):
        """An SSH call that logs on as `user_id`: typed at the board's
        prompts (SSH_LOGIN=board), or given to the SSH client (direct)."""
        if mode == "direct":
            return self.host.ssh(user=user_id, password=password, wait_for=None)
        c = self.host.ssh()
        c.sendline(user_id)
        c.expect("Password: ")
        c.sendline(password)
        return c

    def each_login_mode(self, dlls, options):
        """Yields once per SSH_LOGIN mode, each time on a fresh board with
        the account Member."""
        for mode in ("board", "direct"):
            self.start(dlls=dlls, settings={"SSH_LOGIN": mode}, options=options)
            r = self.host.run("user", "add", "Member", "USER", stdin="memberpw\n")
            self.assertEqual(r.returncode, 0, r.stderr)
            yield mode
            self.host.cleanup()
            del self.host

    def test_a_hung_ssh_call_is_a_ghost_that_the_callers_password_clears(self):
        for mode in self.each_login_mode(dlls=("KRVCALBK", "KRVGHOST"),
                                         options={"krvcalbk.mcv": {4: str(WAIT_SECONDS)}}):
            host = self.host
            hung = self.call(mode, "Member", "memberpw")
            hung.expect("Your choice: ")
            os.kill(hung.pid, signal.SIGSTOP)   # the client stops; its connection stays open
            try:
                again = self.call(mode, "Member", "memberpw")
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
        for mode in self.each_login_mode(dlls=("KRVCALBK", "KRVGHOST"),
                                         options={"krvcalbk.mcv": {4: str(WAIT_SECONDS)}}):
            first = self.call(mode, "Member", "memberpw")
            first.expect("Your choice: ")
            first.sendline("G")
            first.expect(pexpect.EOF)
            again = self.call(mode, "Member", "memberpw")
            again.expect("you may call again on")
            again.expect("Goodbye!")
            again.expect(pexpect.EOF)
            self.assertNotIn("Welcome, Member!", again.before)
            self.assertRegex(self.host.audit(), r"KRV Call Back delayed Log-on\s+User-ID: Member")

    def test_direct_log_in_takes_the_ssh_user_name_and_password_through_the_boards_log_on(self):
        # The second failed password from an address locks it out: SSH
        # failures count in the gate as typed ones do.
        host = self.start(settings={"SSH_LOGIN": "direct", "LOGON_FAILURES_BEFORE_DELAY": "1",
                                    "LOGON_FAILURES_BEFORE_LOCKOUT": "2"})
        r = host.run("user", "add", "Member", "USER", stdin="memberpw\n")
        self.assertEqual(r.returncode, 0, r.stderr)

        right = host.ssh(user="member", password="memberpw", wait_for=None)
        right.expect("Welcome, Member!")
        self.assertIn("User-ID (or NEW to sign up): member\r\nPassword: ", right.before)   # shown as if typed
        self.assertNotIn("memberpw", right.before)
        right.expect("Your choice: ")
        right.sendline("G")
        right.expect(pexpect.EOF)
        host.wait_console("line 0: call ended: logged off")

        # An unknown user-ID: its password is never taken for anything else.
        unknown = host.ssh(user="Nobody", password="secret-one", wait_for=None)
        unknown.expect("There is no user with that ID")
        unknown.expect("User-ID")
        unknown.close()

        wrong = host.ssh(user="Member", password="memberpX", wait_for=None)
        wrong.expect("Wrong password.")
        wrong.expect("User-ID")             # the board's own prompt, as after a typed one
        self.assertNotIn("Welcome", wrong.before)
        wrong.close()
        self.assertIn("Wrong password for Member", host.audit())
        again = host.ssh(user="Member", password="memberpY", wait_for=None)
        again.expect("Wrong password.")
        again.close()
        self.assertIn("ADDRESS LOCKED OUT", host.audit())
        locked = host.ssh(user="Member", password="memberpw", wait_for=None)
        locked.expect(pexpect.EOF)          # told why on his screen; the password is never checked
        self.assertIn("Too many failed log-ons from your address", locked.before)
        self.assertNotIn("Welcome", locked.before)
        t = host.raw()                      # and the telnet port with it
        self.assertTrue(t.wait_closed())
        self.assertNotIn(b"User-ID", bytes(t.text))
        for text in (host.console(), host.audit()):
            self.assertNotIn("secret-one", text)
            self.assertNotIn("memberpX", text)

    def test_direct_log_in_asks_the_ssh_client_for_a_password(self):
        host = self.start(settings={"SSH_LOGIN": "direct"})
        # Without a password (no prompt may be answered) the client gets no session.
        c = host.ssh(user="Member", wait_for=None)
        c.expect(pexpect.EOF)
        self.assertIn("Permission denied", c.before)
        c = host.ssh(user="new", wait_for=None)  # asked for no password: BatchMode would refuse it
        c.expect("Choose a user-ID")        # the SSH user name NEW opens the sign-up form

    def test_callers_stuck_before_or_in_the_key_exchange_hold_no_line_and_are_let_go(self):
        host = self.start(settings={"HANDSHAKE_SECONDS": "2", "HANDSHAKES_PER_ADDRESS": "3"})
        silent = socket.create_connection(("127.0.0.1", host.ssh_port))       # says nothing at all
        stuck = socket.create_connection(("127.0.0.1", host.ssh_port))
        stuck.sendall(b"SSH-2.0-Stuck\r\n")                                  # a banner, then nothing
        stuck_elsewhere = [socket.create_connection(("127.0.0.1", host.ssh_port), source_address=("127.0.0.2", 0))
                           for _ in range(4)]                                # one past that address's places
        try:
            c = host.ssh()                     # from an address of his own: the others' places are not his
            log_on(c, "Sysop", host.sysop_password)
            c.sendline("W")
            c.expect("Your choice: ")
            self.assertIn("line 0: SSH call from", host.console())   # the stuck ones took no line
            start = time.time()
            for s in [silent, stuck] + stuck_elsewhere:
                s.settimeout(6)
                while s.recv(4096):
                    pass                       # closed at the deadline (the fourth of 127.0.0.2 at once)
            self.assertLess(time.time() - start, 5)
            self.assertEqual(host.stop(), 0)   # every SSH connection let go (and, sanitized, nothing leaked)
            c.expect(pexpect.EOF)
            self.assertIn("line 0: Sysop logged off (shutdown)", host.console())
        finally:
            for s in [silent, stuck] + stuck_elsewhere:
                s.close()

    def test_the_gates_limits_and_deadline_cover_ssh(self):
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

    def test_a_caller_who_stops_reading_is_let_go_for_what_he_did(self):
        """A client that stops reading closes its channel window: his output
        waits on the board, and the stall rule lets him go. One who goes on
        asking for output meanwhile passes what his line holds first. Either
        way the console names the true reason, at the line's end and at the
        caller's log-off."""
        import paramiko
        window = 32768  # the least the client library offers
        cases = [  # (case, settings, keeps asking, reason)
            ("stops reading", {"OUTPUT_STALL_SECONDS": "2"}, False, "stalled: output not taken for 2 s"),
            ("floods", {"OUTPUT_STALL_SECONDS": "60", "LINE_OUTPUT_ROOM": "8192"}, True,
             "output not taken: more than the line holds"),
        ]
        for case, settings, asks, reason in cases:
            with self.subTest(case):
                host = self.start(settings=settings)
                t = paramiko.Transport(("127.0.0.1", host.ssh_port))
                try:
                    t.connect(username="caller")
                    t.auth_none("caller")
                    ch = t.open_session(window_size=window, max_packet_size=window)
                    ch.settimeout(10)
                    ch.get_pty()
                    ch.invoke_shell()
                    seen = b""
                    for wanted, answer in ((b"User-ID", b"Sysop\r"), (b"Password: ", host.sysop_password.encode() + b"\r"),
                                           (b"Your choice: ", None)):
                        while wanted not in seen:
                            seen += ch.recv(window)
                        seen = b""
                        if answer:
                            ch.send(answer)
                    # From here on nothing is read: the menu's help, 60 times
                    # over, is more than his window takes.
                    ch.send(b"?\r" * 60)
                    end = time.time() + 20
                    while time.time() < end and "line 0: call ended" not in host.console():
                        if asks:
                            try:
                                ch.send(b"?\r")
                            except (OSError, EOFError, paramiko.SSHException):
                                pass
                        time.sleep(0.01 if asks else 0.2)
                    host.wait_console("line 0: call ended: " + reason)
                    host.wait_console("line 0: Sysop logged off (" + reason + ")")
                    self.assertNotIn("ended by the host", host.console())
                finally:
                    t.close()
                    host.cleanup()
                    del self.host


if __name__ == "__main__":
    unittest.main()
