"""The screen a caller sees: Debian's telnet in a tmux window (UTF-8 locale),
read back with capture-pane. The menu is coloured on the screen, and after a
BUSY notice the notice stands on its own line with the prompt and the
half-typed line under it."""

import os
import shutil
import subprocess
import time
import unittest

from bbsrun import Host


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed (scripts/setup.sh installs it)")
class Screen(unittest.TestCase):
    def setUp(self):
        self.host = Host(dlls=("KRVFV", "KRVBSYNT"), options={"krvbsynt.mcv": {6: "no", 7: "1"}})
        for user in ("Member", "Reader"):
            r = self.host.run("user", "add", user, "USER", stdin=user.lower() + "pw\n")
            self.assertEqual(r.returncode, 0, r.stderr)
        self.host.start()
        self.socket = "bbs-e2e-%d" % os.getpid()
        self.env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.tmux("new-session", "-d", "-x", "80", "-y", "24", "telnet 127.0.0.1 %d" % self.host.port)

    def tearDown(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True, env=self.env)
        self.host.cleanup()

    def tmux(self, *args):
        return subprocess.run(["tmux", "-u", "-L", self.socket, *args], capture_output=True, text=True,
                              env=self.env, check=True).stdout

    def screen(self, escapes=False):
        return self.tmux("capture-pane", "-p", *(["-e"] if escapes else []))

    def wait_for(self, text, timeout=10, escapes=False):
        end = time.time() + timeout
        while time.time() < end:
            shown = self.screen(escapes)
            if text in shown:
                return shown
            time.sleep(0.1)
        self.fail(f"{text!r} not on the screen within {timeout} s:\n{self.screen(escapes)}")

    def type(self, keys, enter=True):
        self.tmux("send-keys", "-l", keys)
        if enter:
            self.tmux("send-keys", "Enter")

    def test_a_coloured_menu_and_the_prompt_back_under_a_busy_notice(self):
        self.wait_for("User-ID")
        self.type("Member")
        self.wait_for("Password:")
        self.type("memberpw")
        shown = self.wait_for("Your choice:", escapes=True)
        menu_line = next(l for l in shown.splitlines() if "Main menu" in l)
        self.assertIn("\x1b[", menu_line)               # drawn in colour on the screen

        reader = self.host.raw()
        reader.log_on("Reader", "readerpw")
        reader.line("File Viewer")
        reader.expect("File name: ")
        reader.line("files/NEWS.TXT")
        reader.expect("exit: ")
        self.type("BUSY Reader")
        self.wait_for("Reader is busy")
        self.type("wh", enter=False)
        reader.line("X")
        shown = self.wait_for("Reader is free now")
        lines = [l.rstrip() for l in shown.splitlines() if l.strip()]
        self.assertEqual(lines[-2:], ["*** Reader is free now.", "Your choice: wh"], shown)


if __name__ == "__main__":
    unittest.main()
