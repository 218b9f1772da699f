"""Character sets in a real bbshost, byte for byte over the socket: the
demo's CP437 art file reaches a UTF-8 caller as UTF-8 box characters and a
CP437 caller as the bytes it holds; the demo's UTF-8 letter reaches a CP437
caller in CP437; a CP437 caller chooses his set in the new-user form, and
what he types (his password, a mail) is kept in UTF-8. And on a real
screen: Debian's telnet in tmux, in a UTF-8 locale, shows the art file's
box characters."""

import os
import shutil
import sqlite3
import subprocess
import time
import unittest

from bbsrun import Host

DOUBLE_UTF8 = "\u2550".encode("utf-8").decode("latin-1")   # ═ as the bytes E2 95 90
TOP_LEFT_UTF8 = "\u2554".encode("utf-8").decode("latin-1")  # ╔
PROMPT = "X) exit: "


class CharacterSets(unittest.TestCase):
    def setUp(self):
        self.host = Host(dlls=("KRVFV",))
        self.host.start()

    def tearDown(self):
        self.host.cleanup()

    def view(self, caller, name):
        caller.line("file")
        caller.expect("File name: ")
        caller.line(name)
        page = caller.expect(PROMPT)
        caller.line("x")
        caller.expect("Your choice: ")
        return page

    def test_each_caller_sees_the_art_and_the_letter_in_his_set(self):
        utf8 = self.host.raw()
        utf8.log_on("Sysop", self.host.sysop_password)
        art = self.view(utf8, "files/ART.TXT")
        self.assertIn(TOP_LEFT_UTF8 + DOUBLE_UTF8 * 60, art)
        self.assertNotIn("\xcd", art)

        cp = self.host.raw()
        cp.expect("User-ID")
        cp.line("NEW")
        asked = cp.expect("Choose a user-ID")
        # The double line in both sets, the UTF-8 one first.
        self.assertIn("1) " + DOUBLE_UTF8 * 6, asked)
        self.assertIn("2) " + "\xcd" * 6, asked)
        cp.line("2")
        cp.expect("Your character set: CP437.")
        cp.line("Cara")
        cp.expect("Choose a password")
        cp.line("caf\x82" "12")  # café12 as a CP437 terminal sends it
        cp.expect("again")
        cp.line("caf\x82" "12")
        cp.expect("Your choice: ")

        art = self.view(cp, "files/ART.TXT")
        self.assertIn("\xc9" + "\xcd" * 60 + "\xbb", art)
        self.assertNotIn("\xe2", art)
        letter = self.view(cp, "files/LETTER.TXT")
        self.assertIn("Un \x82t\x82 tr\x8as \x82l\x82gant", letter)
        self.assertIn("\xcd" * 60, letter)
        self.assertIn("lacks (?, ?quotes?, ?)", letter)  # €, “ ”, ✓ are not in the set
        self.assertNotIn("\xc3", letter)

        # A mail he writes is kept in UTF-8, and the Sysop reads it so.
        cp.line("M")
        cp.expect("Q to go back: ")
        cp.line("W")
        cp.expect("Write to")
        cp.line("Sysop")
        cp.expect("Subject: ")
        cp.line("Caf\x82 cr\x8ame")
        cp.expect("/A abandons it.")
        cp.line("\x90t\x82 \xc9\xcd\xbb")
        cp.line("/S")
        cp.expect("Mail sent to Sysop.")
        with sqlite3.connect(os.path.join(self.host.dir, "BBSHOST.DB")) as db:
            subject, body = db.execute("SELECT subject, body FROM mail WHERE from_name = 'Cara'").fetchone()
        self.assertEqual(subject, "Caf\u00e9 cr\u00e8me")
        self.assertIn("\u00c9t\u00e9 \u2554\u2550\u2557", body)
        cp.line("Q")
        cp.expect("Your choice: ")
        cp.line("G")
        self.assertTrue(cp.wait_closed())

        # His password was hashed as UTF-8: a UTF-8 terminal logs him on.
        again = self.host.raw()
        again.log_on("Cara", "caf\u00e9".encode("utf-8").decode("latin-1") + "12")
        utf8.close()
        again.close()

    @unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
    def test_a_cp437_file_shows_its_boxes_in_a_utf8_terminal(self):
        socket = f"bbs-e2e-{os.getpid()}"
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")

        def tmux(*args):
            return subprocess.run(["tmux", "-L", socket, *args], env=env, capture_output=True, text=True,
                                  timeout=10)

        def screen_shows(text, timeout=10):
            end = time.time() + timeout
            while time.time() < end:
                shown = tmux("capture-pane", "-p", "-t", "bbs").stdout
                if text in shown:
                    return shown
                time.sleep(0.1)
            self.fail(f"{text!r} not on the screen (capture-pane drops blanks at the line ends):\n{shown}")

        tmux("new-session", "-d", "-s", "bbs", "-x", "80", "-y", "24", f"telnet 127.0.0.1 {self.host.port}")
        try:
            screen_shows("User-ID")
            for answer, then in (("Sysop", "Password:"), (self.host.sysop_password, "Your choice:"),
                                 ("file", "File name:"), ("files/ART.TXT", "exit:")):
                tmux("send-keys", "-t", "bbs", "-l", answer)
                tmux("send-keys", "-t", "bbs", "Enter")
                shown = screen_shows(then)
            self.assertIn("\u2554" + "\u2550" * 60 + "\u2557", shown)
            self.assertIn("\u2591\u2592\u2593\u2588 drawn in the PC character set", shown)
        finally:
            tmux("kill-server")


if __name__ == "__main__":
    unittest.main()
