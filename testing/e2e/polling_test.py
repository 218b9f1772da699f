"""Polling in a real bbshost: a caller's search through many pages of a text
runs its steps back to back. The host counts its polling rounds, the calls
in them, the calls that only waited after their room check, and the times
its loop waited for the network because no routine had work; it prints
them on the console as it stops. Nothing here is timed."""

import os
import re
import unittest

from bbsrun import Host

LINES_OF_TEXT = 6300  # 300 pages of 21 lines on an 80 x 24 screen


def polling_counts(console):
    m = re.search(r"polling: (\d+) rounds, (\d+) calls, (\d+) calls that waited, (\d+) waits for the network",
                  console)
    if m is None:
        raise AssertionError("no polling counts on the console:\n" + console)
    return tuple(int(g) for g in m.groups())


class Polling(unittest.TestCase):
    def setUp(self):
        self.host = Host(dlls=("KRVFV",))
        files = os.path.join(self.host.dir, "files")
        os.makedirs(files, exist_ok=True)
        with open(os.path.join(files, "LONG.TXT"), "w") as f:
            for i in range(1, LINES_OF_TEXT + 1):
                f.write(f"line {i:05d} of a long text that holds no rare word at all\n")

    def tearDown(self):
        self.host.cleanup()

    def test_a_search_through_many_pages_waits_only_for_pages_short_of_room(self):
        self.host.start()
        c = self.host.raw()
        c.sign_up("Searcher", "search-pw1")
        c.line("file")
        c.expect("File name: ")
        c.line("files/LONG.TXT")
        c.expect("exit: ", timeout=30)
        c.line("k")
        c.expect("Enter alone cancels.")
        c.line("quagga")
        c.expect("(Enter cancels)? ")
        c.line("f")
        last = c.expect("exit: ", timeout=60)
        self.assertIn(f"line {LINES_OF_TEXT:05d}", last)  # the search ran to the end of the text
        self.assertNotIn("N)ext", last)
        c.line("x")
        c.expect("Your choice: ")
        self.assertEqual(self.host.stop(), 0)

        rounds, calls, waited, waits = polling_counts(self.host.console())
        pages = LINES_OF_TEXT // 21
        # Every page after the first read, formatted and scanned, one step a
        # call, with nothing to show until the last.
        self.assertGreaterEqual(calls, 3 * (pages - 1))
        self.assertGreaterEqual(rounds, 3 * (pages - 1))
        # Only the two pages shown (the first and the last) could find too
        # little room, and the loop waits only when every call waited.
        self.assertLessEqual(waits, waited)
        self.assertLessEqual(waits, 2)


if __name__ == "__main__":
    unittest.main()
