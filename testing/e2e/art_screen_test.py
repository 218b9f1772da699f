"""Art as a caller sees it drawn: Debian's telnet in a tmux window (UTF-8
locale) of 80, 132 and 40 columns, read back with capture-pane. The demo's
welcome screen (CP437 ANSI art) and files/ART.TXT in the File Viewer keep
their frames' corners in the columns they were drawn in; on a window too
narrow for them, nothing the host lays out passes the window's edge. A
resize of the window between pages applies from the next page."""

import os
import shutil
import subprocess
import time
import unittest

from bbsrun import Host

# The frames as drawn: ART.TXT is 62 columns wide, the welcome screen 60.
ART_RIGHT = 61
WELCOME_RIGHT = 59


def frame_rows(screen):
    """The rows of the screen from the frame's top edge down to its bottom
    edge: drawn in box characters, or in the plain form's + and =."""
    rows = screen.splitlines()
    top = next(i for i, r in enumerate(rows) if r.startswith(("╔", "+=")))
    bottom = next(i for i in range(top + 1, len(rows)) if rows[i].startswith(("╚", "+=")))
    return rows[top:bottom + 1]


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed (scripts/setup.sh installs it)")
class ArtOnTheScreen(unittest.TestCase):
    def setUp(self):
        self.host = Host(dlls=("KRVFV",))
        self.host.start()
        self.socket = "bbs-art-%d" % os.getpid()
        self.env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")

    def tearDown(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True, env=self.env)
        self.host.cleanup()

    def tmux(self, *args):
        return subprocess.run(["tmux", "-u", "-L", self.socket, *args], capture_output=True, text=True,
                              env=self.env, check=True).stdout

    def call(self, columns, rows):
        # A server just killed may still hold its socket for a moment.
        for _ in range(50):
            started = subprocess.run(["tmux", "-u", "-L", self.socket, "new-session", "-d", "-x", str(columns),
                                      "-y", str(rows), "telnet 127.0.0.1 %d" % self.host.port],
                                     capture_output=True, env=self.env)
            if started.returncode == 0:
                return
            time.sleep(0.1)
        self.fail(started.stderr)

    def hang_up(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True, env=self.env)

    def screen(self, joined=False):
        return self.tmux("capture-pane", "-p", *(["-J"] if joined else []))

    def wait_for(self, text, timeout=15):
        """The screen once `text` is on it; a "more" prompt on the way is
        answered."""
        end = time.time() + timeout
        while time.time() < end:
            shown = self.screen()
            if text in shown:
                return shown
            if shown.rstrip().endswith("-- More (Enter, Q to stop) --"):
                self.type("")
            time.sleep(0.1)
        self.fail(f"{text!r} not on the screen within {timeout} s:\n{self.screen()}")

    def type(self, keys):
        if keys:
            self.tmux("send-keys", "-l", keys)
        self.tmux("send-keys", "Enter")

    def assert_nothing_passed_the_edge(self):
        # A row the terminal had to wrap is one row of the joined capture.
        rows = [r.rstrip() for r in self.screen().splitlines()]
        self.assertEqual(rows, [r.rstrip() for r in self.screen(joined=True).splitlines()])

    def assert_frame(self, rows, right):
        for row in rows:
            self.assertIn(row[0], "╔║╚+|", rows)
            self.assertEqual(len(row.rstrip()) - 1, right, "\n".join(rows))
            self.assertIn(row[right], "╗║╝+|", rows)

    def log_on_and_view(self, name):
        self.type("Sysop")
        self.wait_for("Password:")
        self.type(self.host.sysop_password)
        self.wait_for("Your choice:")
        self.type("file")
        self.wait_for("File name:")
        self.type(name)
        return self.wait_for("exit:")

    def test_the_frames_corners_stand_where_they_were_drawn(self):
        for columns, rows in ((80, 25), (132, 40)):
            with self.subTest(columns=columns):
                self.call(columns, rows)
                welcome = frame_rows(self.wait_for("User-ID"))
                self.assertEqual(len(welcome), 7)
                self.assert_frame(welcome, WELCOME_RIGHT)
                art = frame_rows(self.log_on_and_view("files/ART.TXT"))
                self.assertEqual(len(art), 10)
                self.assert_frame(art, ART_RIGHT)
                self.assertIn("║  WELCOME TO THE BOARD ", art[1])
                self.assertIn("Cafés, naïve résumés and ½ price £ signs", art[4])
                self.assert_nothing_passed_the_edge()
                self.hang_up()

    def test_a_narrow_window_gets_art_as_drawn_and_pages_within_its_edge(self):
        self.call(40, 25)
        # The welcome goes out as drawn, never broken by the host: each of
        # its rows is whole once the terminal's own wrap is joined up.
        welcome = frame_rows(self.wait_for("User-ID"))
        joined = frame_rows(self.screen(joined=True))
        self.assertEqual(len(joined), 7)
        self.assert_frame(joined, WELCOME_RIGHT)
        self.assertGreater(len(welcome), len(joined))
        # The viewer lays the text out for the 40 columns: every row within.
        page = self.log_on_and_view("files/ART.TXT")
        self.assert_nothing_passed_the_edge()
        shown = [r for r in page.splitlines() if r.strip()]
        self.assertTrue(shown[0].startswith("╔"), page)
        self.assertTrue(shown[-2].endswith("╝"), page)
        self.assertIn("WELCOME TO THE BOARD", page)

    def test_a_resize_between_pages_applies_from_the_next_page(self):
        self.call(80, 25)
        self.wait_for("User-ID")
        first = self.log_on_and_view("files/NUMBERS.TXT")
        numbered = [r for r in first.splitlines() if r[:6].strip().isdigit()]
        self.tmux("resize-window", "-x", "132", "-y", "40")
        time.sleep(0.5)
        self.type("n")
        time.sleep(0.5)
        second = self.wait_for("exit:")
        resized = [r for r in second.splitlines() if r[:6].strip().isdigit()]
        # A page is three rows short of the window: the header, the prompt
        # and the line end before it.
        self.assertGreater(len(resized), len(numbered))
        rows = second.rstrip("\n").splitlines()
        self.assertLessEqual(len(rows), 40)
        self.assertEqual(int(resized[0].split()[0]), int(numbered[-1].split()[0]) + 1)
        self.assert_nothing_passed_the_edge()


if __name__ == "__main__":
    unittest.main()
