"""What a caller's terminal gets from a real bbshost over Debian's telnet: an
ANSI terminal a coloured menu, a terminal without ANSI no escape byte over a
whole call (menu, who list, a file, a notice), the prompt and a half-typed
line shown again after a BUSY notice, and Ctrl-U and Ctrl-W at the prompt."""

import io
import os
import unittest

from bbsrun import Host


class Terminal(unittest.TestCase):
    def setUp(self):
        self.host = Host(dlls=("KRVFV", "KRVBSYNT"), options={"krvbsynt.mcv": {7: "1"}})
        for user in ("Member", "Reader"):
            r = self.host.run("user", "add", user, "USER", stdin=user.lower() + "pw\n")
            self.assertEqual(r.returncode, 0, r.stderr)
        self.host.start()

    def tearDown(self):
        self.host.cleanup()

    def log_on(self, child, user_id, password):
        child.sendline(user_id)
        child.expect("Password: ")
        child.sendline(password)
        child.expect("Your choice: ")

    def test_an_ansi_terminal_gets_a_coloured_menu(self):
        c = self.host.telnet(term="xterm")
        self.log_on(c, "Member", "memberpw")
        self.assertIn("\x1b[1;37mMain menu\x1b[0m", c.before)
        self.assertIn("\x1b[1;33m", c.before)          # the prompt's colour, just before it
        c.sendline("")                                  # the menu asked for: the screen is cleared first
        c.expect("Your choice: ")
        self.assertIn("\x1b[2J\x1b[H", c.before)
        self.host.wait_console("terminal XTERM")  # as the client reports it

    def test_a_terminal_without_ansi_gets_no_escape_and_its_prompt_back_after_a_notice(self):
        reader = self.host.raw()
        reader.log_on("Reader", "readerpw")
        reader.line("File Viewer")
        reader.expect("File name: ")
        reader.line("files/NEWS.TXT")                  # busy while the file is shown
        reader.expect("exit: ")

        c = self.host.telnet(term="dumb")
        seen = io.StringIO()
        c.logfile_read = seen
        self.log_on(c, "Member", "memberpw")
        c.sendline("W")
        c.expect("Reader")
        c.expect("Your choice: ")
        c.sendline("File Viewer")
        c.expect("File name: ")
        c.sendline("files/RULES.TXT")
        c.expect("exit: ")
        c.sendline("X")
        c.expect("Your choice: ")
        c.sendline("BUSY Reader")
        c.expect("Reader is busy")
        c.expect("Your choice: ")                      # the prompt comes back after the command
        c.send("wh")                                    # half a line typed, then the notice
        c.expect("wh")
        reader.line("X")
        c.expect(r"\*\*\* Reader is free now\.\r\nYour choice: wh", timeout=10)
        c.send("o\r")                                   # the line goes on where it was
        c.expect("There is no choice who")
        c.expect("Your choice: ")
        self.assertNotIn("\x1b", seen.getvalue())
        self.assertNotIn("\x9b", seen.getvalue())

    def test_ctrl_u_and_ctrl_w_edit_the_line(self):
        c = self.host.telnet(term="dumb")
        self.log_on(c, "Member", "memberpw")
        c.send("nonsense\x15W\r")                      # Ctrl-U: the whole line goes
        c.expect("Ch  User-ID")
        c.expect("Your choice: ")
        c.send("BUSY nobody\x17\x17W\r")               # Ctrl-W twice: both words go
        c.expect("Ch  User-ID")
        c.expect("Your choice: ")
        c.send("BUSY Zed\x1b[D\x1b[1;5C\x17Member\r")  # arrow keys leave nothing behind
        c.expect("Member is free now")


if __name__ == "__main__":
    unittest.main()
