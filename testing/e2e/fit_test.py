"""The host's own texts in a 40x12 window (the size Debian's telnet reports
by NAWS): the menu, the who list, the mail list and the help fit 40 columns
without a word broken, long lists page with a "more" prompt, dates show as
YYYY-MM-DD, and the line editor wraps words and lists the text with /L."""

import re
import time
import unittest

from bbsrun import Host

WIDTH, ROWS = 40, 12
LONG_ID = "Bartholomew Featherstonehaugh"  # 29 characters: the who list's narrow layout


def until(child, pattern):
    child.expect(pattern)
    return child.before + child.after


def shown(text):
    """The text as the screen shows it: colour and cursor sequences take no room."""
    return re.sub(r"\x1b\[[0-9;?]*[ -/]*[@-~]", "", text)


def rows_of(text):
    return shown(text).replace("\r\n", "\n").split("\n")


class FitsTheScreen(unittest.TestCase):
    def setUp(self):
        self.host = Host(dlls=("KRVFV", "KRVFBK", "KRVAFK", "KRVCLOCK"),
                         settings={"MAIL_PER_MINUTE": "100", "LINES": "8"}).start()
        # Thirty mails for the Sysop, from a caller with a long user-ID.
        self.writer = self.host.raw()
        self.writer.sign_up(LONG_ID, "longpass")
        for i in range(1, 31):
            self.writer.line("M")
            self.writer.expect("Q to go back: ")
            self.writer.line("W")
            self.writer.expect("Write to")
            self.writer.line("Sysop")
            self.writer.expect("Subject: ")
            self.writer.line(f"Greetings number {i} about the picnic on Sunday")
            self.writer.expect("/A abandons it.")
            self.writer.line("See you there.")
            self.writer.line("/S")
            self.writer.expect("Mail sent to Sysop.")
            self.writer.expect("Q to go back: ")
            self.writer.line("Q")
            self.writer.expect("Your choice: ")
        self.sysop = self.host.telnet(rows=ROWS, columns=WIDTH)
        self.sysop.sendline("Sysop")
        self.sysop.expect("Password: ")
        self.sysop.sendline(self.host.sysop_password)
        self.menu = until(self.sysop, "Your choice: ")

    def tearDown(self):
        self.host.cleanup()

    def assert_fits(self, text, words=()):
        for row in rows_of(text):
            self.assertLessEqual(len(row), WIDTH, f"{row!r} is wider than the screen in:\n{text}")
        tokens = set(shown(text).split())
        for word in words:
            self.assertIn(word, tokens, f"{word!r} broken or missing in:\n{text}")

    def test_menu_who_list_and_mail_list_fit_and_page(self):
        # The plug-ins' log-on notices are theirs, laid out as they write
        # them; what follows is the host's.
        # The menu's head is the sysop's art, shown as drawn and never wrapped.
        start = self.menu.index("You have")
        art = self.menu.index("\x1b[0;35m", start)
        host_text = self.menu[start:art] + self.menu[self.menu.index("Main menu", art):]
        self.assert_fits(host_text, ["Main", "menu", "Mail", "Goodbye", "(log", "off)"])
        self.assertIn("You have 30 unread mail(s).", " ".join(self.menu.split()))

        # The mail list: a page of what the screen holds, a "more" prompt,
        # the dates as YYYY-MM-DD.
        self.sysop.sendline("M")
        page = until(self.sysop, "Q to go back: ")
        self.assert_fits(page, ["Enter", "Number", "delete,", "write"])
        first = re.search(r"\((\d+)-(\d+) of 30\)", page)
        self.assertIsNotNone(first, page)
        shown = int(first.group(2))
        self.assertEqual(first.group(1), "1")
        self.assertLessEqual(len(rows_of(page)), ROWS + 1, page)  # + the echoed choice
        self.assertIn("-- More", page)
        dates = re.findall(r"\b(\d{4})-(\d{2})-(\d{2})\s*$", page, re.M)
        self.assertEqual(len(dates), shown, page)
        self.assertIn("-".join(dates[0]), (time.strftime("%Y-%m-%d"),
                                           time.strftime("%Y-%m-%d", time.localtime(time.time() - 3600))))
        self.assertNotRegex(page, r"\d\d/\d\d/\d\d")
        self.sysop.sendline("")
        page = until(self.sysop, "Q to go back: ")
        self.assertIn(f"({shown + 1}-{2 * shown} of 30)", page)
        self.assert_fits(page)
        self.sysop.sendline("Q")
        self.sysop.expect("Your choice: ")

        # The who list: the long user-ID takes its own row; eight lines of
        # callers do not fit 12 rows, so it pages.
        waiting = [self.host.raw() for _ in range(5)]
        for c in waiting:
            c.expect("User-ID")
        self.sysop.sendline("W")
        who = until(self.sysop, r"-- More \(Enter, Q to stop\) --")
        self.sysop.sendline("")
        who += until(self.sysop, "Your choice: ")
        self.assert_fits(who, LONG_ID.split() + ["Sysop", "TELNET,", "Main", "menu", "Logging", "on"])
        self.assertEqual(who.count("TELNET, Logging on"), 5, who)
        # Q stops the list and brings the menu.
        self.sysop.sendline("W")
        self.sysop.expect("-- More")
        self.sysop.sendline("q")
        self.assertNotIn("Logging on", until(self.sysop, "Your choice: "))

    def test_help_lists_the_modules_and_the_commands_this_caller_may_give(self):
        def help_of(child):
            child.sendline("HELP")
            text = ""
            while True:
                i = child.expect([r"-- More \(Enter, Q to stop\) --", "Your choice: "])
                text += child.before + child.after
                if i == 1:
                    return text
                child.sendline("")

        text = help_of(self.sysop)
        self.assert_fits(text)
        flat = " ".join(text.replace("-- More (Enter, Q to stop) --", "").split())
        for said in ("1 File Viewer: read a text file of the board a page at a time, and search it",
                     "2 Feedback: write a message to Sysop",
                     "W Who is on-line: the callers on the board now",
                     "SETTIME HH:MM or HH:MM:SS: set the board's time of day",   # the option's command word
                     "AFK alone: mark yourself away"):
            self.assertIn(said, flat)
        self.assertNotIn("There is no choice", text)
        # A caller without the Clock's key is not told of its command.
        self.writer.line("?")
        told = self.writer.expect("Your choice: ")
        self.assertIn("Feedback", told)
        self.assertNotIn("SETTIME", told)
        # What a guest (DEMO) may type anywhere: the host's PAGE, and AFK,
        # which the demo leaves open to every caller.
        told = " ".join(told.split())
        for said in ("Anywhere on the board:", "PAGE name message: send one line", "AFK alone: mark yourself away"):
            self.assertIn(said, told)

    def test_the_editor_wraps_words_and_lists_what_is_written(self):
        self.sysop.sendline("2")                       # Feedback
        self.sysop.expect("Your choice: ")
        self.sysop.sendline("F")
        self.sysop.expect("Topic: ")
        self.sysop.sendline("Wrapping")
        self.sysop.expect("/A abandons it.")
        typed = "The quick brown fox jumps over the sleepy dog and keeps on running far away"
        self.sysop.send(typed + "\r")
        echoed = until(self.sysop, "away\r\n")
        self.assertIn("\b \b", echoed)                  # a word begun at the edge moved down
        self.sysop.sendline("/L")
        listing = until(self.sysop, r"away\r\n")
        self.assert_fits(listing, typed.split())
        self.assertRegex(listing, r"\n  1: The quick")
        self.assertRegex(listing, r"\n  2: ")
        self.assertEqual(re.sub(r"^\s+\d+: ", "", listing.split("/L", 1)[1], flags=re.M).split(), typed.split())
        self.sysop.sendline("/S")
        self.sysop.expect(r"\(Y/N\)")
        self.sysop.sendline("N")
        self.sysop.expect("Your choice: ")
        self.sysop.sendline("M")
        self.sysop.expect("Q to go back: ")
        self.sysop.sendline("31")                      # the feedback, after the thirty
        mail = until(self.sysop, "Q to go back: ")
        self.assertRegex(mail, r"Sent:\s+\d{4}-\d{2}-\d{2} ")
        body = mail.split("Sent:", 1)[1].split("\r\n\r\n")[1]
        rows = body.split("\r\n")
        self.assertGreaterEqual(len(rows), 2, body)
        for row in rows:
            self.assertLess(len(row), WIDTH, row)      # kept as wrapped: the last column stays free
        self.assertEqual(" ".join(rows).split(), typed.split())


if __name__ == "__main__":
    unittest.main()
