"""Callers meet in a real bbshost: three callers on telnet page each other
(a File Viewer reader is busy, BUSY tells the pager when he is free, an
away caller and one who refuses pages are not paged, pages are limited),
and talk in the chat room (join, say, whisper, action, a half-typed line
kept while others speak, a flood held back, the Sysop speaking, a caller
who hangs up announced as leaving). The audit trail names who came and
went, never what was said."""

import time
import unittest

from bbsrun import Host

USERS = (("Alice", "alicepw"), ("Bob", "bobpw"), ("Carol", "carolpw"))


class Meet(unittest.TestCase):
    def setUp(self):
        self.host = Host(dlls=("KRVTSTA", "KRVFV", "KRVBSYNT", "KRVAFK"),
                         settings={"PAGES_PER_MINUTE": "3", "ROOM_FLOOD_LINES": "6", "ROOM_FLOOD_SECONDS": "600"},
                         options={"krvbsynt.mcv": {7: "1"}})
        for user_id, password in USERS:
            r = self.host.run("user", "add", user_id, "USER", stdin=password + "\n")
            self.assertEqual(r.returncode, 0, r.stderr)
        self.host.start()
        self.alice, self.bob, self.carol = (self.caller(u, p) for u, p in USERS)

    def tearDown(self):
        self.host.cleanup()

    def caller(self, user_id, password):
        c = self.host.raw()
        c.log_on(user_id, password)
        return c

    def quiet(self, caller, text, seconds=0.5):
        """`text` has not reached `caller` (what did is kept)."""
        caller.read_some(seconds)
        self.assertNotIn(text.encode(), caller.text)

    def test_pages_reach_a_free_caller_and_tell_why_not_otherwise(self):
        alice, bob, carol = self.alice, self.bob, self.carol
        alice.line("PAGE bo Hello Bob")                  # a leading part of the user-ID
        bob.expect("*** Page from Alice: Hello Bob")
        alice.expect("Page sent to Bob.")
        alice.line("PAGE nobody hello")
        alice.expect("Nobody on-line has a user-ID beginning with 'nobody'.")

        carol.line("File Viewer")                        # a reader is busy
        carol.expect("File name")
        carol.line("files/NUMBERS.TXT")
        carol.expect("exit: ")
        alice.line("PAGE carol are you there?")
        said = alice.expect("when Carol is free.")          # wrapped at the caller's width
        self.assertIn("Carol is busy (in File Viewer); your page was not sent. "
                      "Type BUSY Carol to be told when Carol is free.", " ".join(said.split()))
        self.quiet(carol, "are you there")
        alice.line("BUSY carol")
        alice.expect("You will be told")
        carol.line("x")
        alice.expect("*** Carol is free now.", 5)
        alice.line("PAGE carol now?")
        carol.expect("*** Page from Alice: now?")

        bob.line("AFK")                                  # away: parked and busy
        bob.expect("You are now away from your keyboard.")
        alice.line("PAGE bob lunch")
        alice.expect("Bob is away from the keyboard; your page was not sent.")
        bob.line("AFK")
        bob.expect("You are now at your keyboard.")
        bob.line("PAGE OFF")
        bob.expect("You refuse pages now.")
        alice.line("PAGE bob lunch")
        alice.expect("Bob does not take pages now.")
        alice.expect("Your choice: ")                   # the prompt, shown again after the command
        alice.line("W")
        who = alice.expect("Your choice: ")
        self.assertRegex(who, r"Bob\s+TELNET\s+no\s+Main menu")
        self.assertRegex(who, r"Carol\s+TELNET\s+yes\s+Main menu")
        bob.line("PAGE ON")
        bob.expect("You take pages again.")

        alice.line("PAGE bob third")                     # PAGES_PER_MINUTE=3: this is the third
        bob.expect("*** Page from Alice: third")
        alice.line("PAGE bob fourth")
        alice.expect("Too many pages: at most 3 a minute.")
        self.quiet(bob, "fourth")
        audit = self.host.audit()
        for said in ("Hello Bob", "are you there", "lunch", "third"):
            self.assertNotIn(said, audit)

    def test_three_callers_talk_in_the_room(self):
        alice, bob, carol = self.alice, self.bob, self.carol
        alice.line("C")
        alice.expect("Nobody else is here.")
        bob.line("C")
        bob.expect("Here: Alice.")
        alice.expect("*** Bob joins the room.")
        alice.line("hello room")                          # said: 1 of the 6 lines Alice may send
        bob.expect("Alice: hello room")
        bob.line("/ME waves")
        alice.expect("* Bob waves")
        bob.expect("* Bob waves")
        carol.line("c")
        carol.expect("Here: Alice, Bob.")
        alice.line("/W bob just for you")
        bob.expect("*** Alice whispers: just for you")
        alice.expect("(whispered to Bob)")
        self.quiet(carol, "just for you")

        carol.send("half")                                # typed, not yet sent
        time.sleep(0.3)
        alice.line("while you type")
        carol.expect("Alice: while you type")
        carol.line(" done")
        bob.expect("Carol: half done")
        alice.expect("Carol: half done")

        bob.line("/WHO")
        bob.expect("In the chat room:\r\n  Alice\r\n  Bob (you)\r\n  Carol\r\n")
        carol.line("/PAGE bob from the room")            # a global command, the / taken off
        bob.expect("*** Page from Carol: from the room")
        carol.line("/NOSUCH")
        carol.expect("There is no command /NOSUCH here.")

        for said in ("two", "three", "four"):            # with the whisper and "while you type": 6
            alice.line(said)
            bob.expect("Alice: " + said)
        alice.line("five")
        alice.expect("Slow down: at most 6 lines in 600 seconds. That line was not said.")
        self.quiet(bob, "Alice: five")

        r = self.host.run("say", "room", "Closing soon")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("said in the chat room to 3 callers", r.stdout)
        for c in (alice, bob, carol):
            c.expect("Sysop: Closing soon")

        carol.close()                                     # hangs up in the room
        alice.expect("*** Carol leaves the room (hung up).")
        bob.expect("*** Carol leaves the room (hung up).")
        bob.line("/X")
        bob.expect("Your choice: ")
        alice.expect("*** Bob leaves the room.")
        bob.line("W")
        self.assertRegex(bob.expect("Your choice: "), r"Alice\s+TELNET\s+yes\s+Chat room")
        bob.line("PAGE OFF")
        bob.expect("You refuse pages now.")
        who = self.host.run("who").stdout                 # the operator's list
        self.assertRegex(who, r"Alice\s+Chat room\s+\d+:\d\d:\d\d\s+yes")
        self.assertRegex(who, r"Bob\s+Main menu\s+\d+:\d\d:\d\d\s+no")

        audit = self.host.audit()
        self.assertEqual(audit.count("ROOM JOIN"), 3, audit)
        self.assertIn("User-ID: Carol (hung up)", audit)
        for said in ("hello room", "waves", "just for you", "half done", "Closing soon"):
            self.assertNotIn(said, audit)

    def test_a_half_typed_line_is_shown_again_while_others_speak(self):
        alice, carol = self.alice, self.carol
        for c in (alice, carol):
            c.line("C")
            c.expect("chat room")
        carol.send("half")
        carol.expect("half")                              # the host's echo
        alice.line("while you type")
        carol.expect("Alice: while you type")
        carol.expect("half", 3)                           # shown again after the line said
        carol.line(" done")
        alice.expect("Carol: half done")


if __name__ == "__main__":
    unittest.main()
