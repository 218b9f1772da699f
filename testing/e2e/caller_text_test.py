"""Caller text where others see it, on a real bbshost: controls a caller
types (ESC, 8-bit C1, C1 in UTF-8) reach neither the audit trail, the
operator's console nor the Sysop's mail screen; controls already held by the
board's records (an old account, an old mail) are shown there as text; and
user-IDs that differ only in case or blanks are one user."""

import os
import sqlite3
import subprocess
import unittest

from bbsrun import Host

CONTROLS = (b"\x1b", b"\x9b", b"\xc2\x9b", b"\x07")
# What a hostile caller types: a screen clear by ESC, by 8-bit CSI and by
# CSI in UTF-8, and a bell.
TYPED_ID = b"Ev\x1b[2Jil\x9b2J\xc2\x9b2J\x07"


def raw_controls(data):
    return [c for c in CONTROLS if c in data]


class CallerText(unittest.TestCase):
    def setUp(self):
        self.host = Host(dlls=("KRVFBK",), settings={"LINES": "4"})

    def tearDown(self):
        self.host.cleanup()

    def audit_bytes(self):
        with open(os.path.join(self.host.dir, "AUDIT.TXT"), "rb") as f:
            return f.read()

    def console_bytes(self):
        with open(self.host.log_path, "rb") as f:
            return f.read()

    def test_typed_controls_reach_no_one_raw(self):
        self.host.start()
        guesser = self.host.raw()
        guesser.expect("User-ID")
        for _ in range(3):                    # three unknown user-IDs: an audit entry
            guesser.send(TYPED_ID + b"\r\n")
        self.assertTrue(guesser.wait_closed())
        self.host.wait_console("UNKNOWN USER-ID")

        sysop = self.host.raw()               # feedback, mailed to the Sysop himself
        sysop.log_on("Sysop", self.host.sysop_password)
        sysop.line("1")
        sysop.expect("Your choice: ")
        sysop.line("F")
        sysop.expect("Topic: ")
        sysop.send(b"Hi\x9b31m \xc2\x9b1m\x1b[5m there\r\n")
        sysop.expect("/A abandons it.")
        sysop.send(b"Body\x9b2J \xc2\x9b2J\x1b]0;owned\x07 end\r\n/S\r\n")
        sysop.expect("return receipt when the message is read? (Y/N) ")
        sysop.line("N")
        sysop.expect("Your message has been sent.")
        sysop.line("X")
        sysop.expect("Your choice: ")
        sysop.line("M")
        sysop.expect("Q to go back: ")
        sysop.raw.clear()
        sysop.line("1")
        screen = sysop.expect("Q to go back: ")
        # The telnet front end takes an ESC sequence as a key's and drops it
        # whole; the host drops the C1 controls and the bell.
        self.assertIn("Subject: Hi31m 1m there", screen)
        self.assertIn("Body2J 2J0;owned end", screen)
        self.assertEqual(raw_controls(bytes(sysop.raw)), [])
        sysop.line("Q")
        sysop.line("G")
        sysop.wait_closed()

        audit = self.audit_bytes()
        self.assertIn(b"Unknown user-ID Evil2J2J from 127.0.0.1", audit)
        self.assertEqual(raw_controls(audit), [])
        self.assertIn(b"Unknown user-ID Evil2J2J from 127.0.0.1", self.console_bytes())
        self.assertEqual(raw_controls(self.console_bytes()), [])

    def test_controls_held_by_old_records_are_shown_as_text(self):
        # The operator cannot make such a user-ID ...
        added = subprocess.run([self.host.bbshost, "-d", self.host.dir, "user", "add", TYPED_ID],
                               input=b"evilpw12\n", capture_output=True)
        self.assertNotEqual(added.returncode, 0)
        self.assertIn(rb"'Ev\x1b[2Jil\x9b2J\u009b2J\x07' is not a user-ID", added.stderr)
        self.assertEqual(raw_controls(added.stdout + added.stderr), [])
        # ... but an account and a mail made before user-IDs were checked hold one.
        self.assertEqual(self.host.run("user", "add", "Oldie", stdin="oldiepw1\n").returncode, 0)
        accounts = sqlite3.connect(os.path.join(self.host.dir, "ACCBB.DAT"))
        (record,) = accounts.execute("SELECT record FROM records WHERE key = 'Oldie'").fetchone()
        record = TYPED_ID + b"\0" * (30 - len(TYPED_ID)) + record[30:]
        accounts.execute("UPDATE records SET key = CAST(? AS TEXT), record = ? WHERE key = 'Oldie'",
                         (TYPED_ID, record))
        accounts.commit()
        accounts.close()
        db = sqlite3.connect(os.path.join(self.host.dir, "BBSHOST.DB"))
        db.execute("INSERT INTO mail(from_name, to_name, subject, body, flags, sent_date, sent_time)"
                   " VALUES(CAST(? AS TEXT), 'Sysop', CAST(? AS TEXT), CAST(? AS TEXT), 0, '12/11/26', '12:00:00')",
                   (TYPED_ID, b"Sub\x9b" + b"31m\xc2\x85", b"line one\x1b[2J\nline two\x9b5i\n"))
        db.commit()
        db.close()
        shown = rb"Ev\x1b[2Jil\x9b2J\u009b2J\x07"
        listing = subprocess.run([self.host.bbshost, "-d", self.host.dir, "user", "list"], capture_output=True)
        self.assertIn(shown, listing.stdout)
        self.assertEqual(raw_controls(listing.stdout), [])

        self.host.start()
        sysop = self.host.raw()
        sysop.log_on("Sysop", self.host.sysop_password)
        sysop.line("M")
        mailbox = sysop.expect("Q to go back: ")
        sysop.line("1")
        screen = sysop.expect("Q to go back: ")
        self.assertIn(r"Ev\x1b[2Jil\x9b2", mailbox)  # cut to the list's column
        self.assertIn("From:    " + r"Ev\x1b[2Jil\x9b2J\u009b2J\x07", screen)
        self.assertIn("Subject: " + r"Sub\x9b31m\u0085", screen)
        self.assertIn("line one" + r"\x1b[2J" + "\r\nline two" + r"\x9b5i", screen)
        sysop.line("Q")
        sysop.expect("Your choice: ")
        sysop.line("W")                                   # nobody on-line holds it: the who list is clean
        self.assertEqual(raw_controls(bytes(sysop.raw)), [])
        # The operator changes the old account by its user-ID as it is:
        # the audit entry shows the user-ID as text.
        self.assertEqual(self.host.stop(), 0)
        changed = subprocess.run([self.host.bbshost, "-d", self.host.dir, "user", "set", TYPED_ID, "credits", "5"],
                                 capture_output=True)
        self.assertEqual(changed.returncode, 0, changed.stderr)
        self.assertEqual(raw_controls(changed.stdout), [])
        audit = self.audit_bytes()
        self.assertIn(b"User-ID: " + shown + b": credits", audit)
        self.assertEqual(raw_controls(audit), [])

    def test_user_ids_differing_only_in_case_or_blanks_are_one_user(self):
        self.host.start()
        first = self.host.raw()
        first.sign_up("  Bob   Smith ", "bobspw12")
        first.line("G")
        first.wait_closed()
        second = self.host.raw()
        second.expect("User-ID")
        second.line("NEW")
        second.expect("Choose a user-ID")
        second.line("bob  SMITH")
        second.expect("That user-ID is taken.")
        second.close()
        third = self.host.raw()
        third.expect("User-ID")
        third.line(" BOB    smith")
        third.expect("Password: ")
        third.line("bobspw12")
        self.assertIn("Welcome, Bob Smith!", third.expect("Your choice: "))
        self.assertIn(b"User-ID: Bob Smith from 127.0.0.1\n", self.audit_bytes())


if __name__ == "__main__":
    unittest.main()
