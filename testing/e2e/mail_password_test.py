"""Callers of a real bbshost write mail to one another from the mail menu and
change their own password from the main menu."""

import unittest

from bbsrun import Host


class MailBetweenCallers(unittest.TestCase):
    def setUp(self):
        self.host = Host().start()
        self.alice = self.host.raw()
        self.alice.sign_up("Alice", "alicepw")
        self.bob = self.host.raw()
        self.bob.sign_up("Bob Jones", "bobpass")

    def tearDown(self):
        self.host.cleanup()

    def write(self, caller, to):
        caller.line("M")
        caller.expect("W to write a mail, Q to go back: ")
        caller.line("W")
        caller.expect("Write to (user-ID; Enter alone: none): ")
        caller.line(to)

    def test_a_mail_reaches_the_other_caller_whole(self):
        self.write(self.alice, "bob jones")                 # the user-ID in any case
        self.alice.expect("Subject: ")
        self.alice.line("Lunch")
        self.alice.expect("/A abandons it.")
        self.alice.line("Noon at the usual place?")
        self.alice.line("  indented, kept as typed")
        self.alice.line("/S")
        self.alice.expect("Mail sent to Bob Jones.")
        self.alice.expect("Q to go back: ")

        self.bob.line("M")
        box = self.bob.expect("Q to go back: ")
        self.assertRegex(box, r"1 \* Alice\s+Lunch")
        self.bob.line("1")
        mail = self.bob.expect("Q to go back: ")
        self.assertIn("From:    Alice\r\nTo:      Bob Jones\r\nSubject: Lunch", mail)
        self.assertIn("Noon at the usual place?\r\n  indented, kept as typed\r\n", mail)
        self.assertNotIn("(receipt requested)", mail)

        self.alice.line("Q")
        self.alice.expect("Your choice: ")
        self.alice.line("M")
        self.assertIn("(none)", self.alice.expect("Q to go back: "))   # nothing came back to her

    def test_refused_and_abandoned_mail_sends_nothing(self):
        cases = [
            ("unknown user-ID", ["Nobody Here"], 'There is no user-ID "Nobody Here" on this board: no mail sent.'),
            ("user-ID too long", ["B" * 40], "on this board: no mail sent."),
            ("no recipient", [""], "No mail sent."),
            ("no subject", ["Bob Jones", ""], "No mail sent."),
            ("abandoned", ["Bob Jones", "Secret", "not this", "/A"], "Your text was abandoned.\r\nNo mail sent."),
            ("empty text", ["Bob Jones", "Nothing", "   ", "/S"], "The text is empty: no mail sent."),
        ]
        for name, answers, said in cases:
            with self.subTest(name):
                self.write(self.alice, answers[0])
                for answer in answers[1:]:
                    self.alice.line(answer)
                # The host wraps its texts at the caller's width: compared
                # with the line breaks taken as blanks.
                self.assertIn(" ".join(said.split()), " ".join(self.alice.expect("Q to go back: ").split()))
                self.alice.line("Q")
                self.alice.expect("Your choice: ")
        self.bob.line("M")
        self.assertIn("(none)", self.bob.expect("Q to go back: "))
        self.assertNotIn("Secret", self.host.run("user", "show", "Bob Jones").stdout)


class PasswordChange(unittest.TestCase):
    def setUp(self):
        self.host = Host().start()

    def tearDown(self):
        self.host.cleanup()

    def change(self, caller, answers):
        caller.line("P")
        caller.expect("Your password now: ")
        prompts = ["New password (4 to 64 characters): ", "Type it again: "]
        for i, answer in enumerate(answers):
            caller.line(answer)
            if i < len(answers) - 1:
                caller.expect(prompts[i])
        return caller.expect("Your choice: ")

    def test_the_new_password_works_at_the_next_log_on_and_the_old_one_no_longer(self):
        alice = self.host.raw()
        alice.sign_up("Alice", "alicepw")
        said = self.change(alice, ["alicepw", "brand new", "brand new"])
        self.assertIn("Your password is changed.", said)
        self.assertIn("PASSWORD CHANGED", self.host.audit())
        alice.line("G")
        self.assertTrue(alice.wait_closed())

        again = self.host.raw()
        again.expect("User-ID")
        again.line("Alice")
        again.expect("Password: ")
        again.line("alicepw")
        again.expect("Wrong password.")
        again.expect("User-ID")
        again.line("Alice")
        again.expect("Password: ")
        again.line("brand new")
        again.expect("Welcome, Alice!")

    def test_a_refused_change_keeps_the_password(self):
        cases = [
            ("wrong password now", ["nottheone"], "Wrong password. Your password is unchanged."),
            ("Enter alone", [""], "Your password is unchanged."),
            ("the two differ", ["alicepw", "first try", "second try"],
             "The two did not match. Your password is unchanged."),
            ("Enter at the second", ["alicepw", "first try", ""], "Your password is unchanged."),
        ]
        alice = self.host.raw()
        alice.sign_up("Alice", "alicepw")
        for name, answers, said in cases:
            with self.subTest(name):
                self.assertIn(said, self.change(alice, answers))
        alice.line("P")
        alice.expect("Your password now: ")
        alice.line("alicepw")
        alice.expect("New password (4 to 64 characters): ")
        alice.line("abc")                                  # too short: asked again
        alice.expect("A password has 4 to 64 characters. New password: ")
        alice.line("")
        alice.expect("Your choice: ")
        self.assertIn("PASSWORD CHANGE REFUSED", self.host.audit())
        self.assertNotIn("PASSWORD CHANGED", self.host.audit())
        alice.line("G")
        self.assertTrue(alice.wait_closed())
        again = self.host.raw()
        again.log_on("Alice", "alicepw")

    def test_the_passwords_are_not_echoed(self):
        alice = self.host.telnet()
        alice.sendline("NEW")
        alice.expect("Choose a user-ID")
        alice.sendline("Alice")
        alice.expect("Choose a password")
        alice.sendline("alicepw")
        alice.expect("again")
        alice.sendline("alicepw")
        alice.expect("Your choice: ")
        alice.sendline("P")
        alice.expect("Your password now: ")
        shown = ""
        for typed, prompt in (("alicepw", "New password"), ("sesame42", "Type it again: "),
                              ("sesame42", "Your password is changed.")):
            alice.sendline(typed)
            alice.expect(prompt)
            shown += alice.before
        self.assertNotIn("alicepw", shown)
        self.assertNotIn("sesame42", shown)
        alice.expect("Your choice: ")
        alice.sendline("echoed again")                     # echo is back on at the menu
        alice.expect("echoed again")
        alice.close()


if __name__ == "__main__":
    unittest.main()
