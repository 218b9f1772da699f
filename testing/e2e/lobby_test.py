"""Callers of a real bbshost meet in the Lobby: the second caller sees the
first in last callers and reads his one-liner, reads a bulletin of the
demo, and the operator takes the line down while the board is served."""

import os
import unittest

from bbsrun import Host


def lobby(caller):
    caller.line("L")
    caller.expect("Lobby: ")


class LobbyOverTelnet(unittest.TestCase):
    def setUp(self):
        self.host = Host(dlls=("KRVLOBBY",))
        for user_id, password in (("Alice", "alicepw1"), ("Bob", "bobpass1")):
            made = self.host.run("user", "add", user_id, "USER", stdin=f"{password}\n{password}\n")
            self.assertEqual(made.returncode, 0, made.stderr)
        self.host.start()

    def tearDown(self):
        self.host.cleanup()

    def test_a_second_caller_sees_the_first_and_his_one_liner(self):
        alice = self.host.raw()
        alice.log_on("Alice", "alicepw1")
        lobby(alice)
        alice.line("W")
        alice.expect("Enter: none")
        alice.line("Hello from Alice \x07 over telnet")
        self.assertIn("Your line is on the wall.", alice.expect("Lobby: "))
        alice.line("X")
        alice.expect("Your choice: ")
        alice.line("G")
        alice.wait_closed()

        bob = self.host.raw()
        bob.log_on("Bob", "bobpass1")
        lobby(bob)
        bob.line("L")
        callers = bob.expect("Lobby: ")
        rows = [r for r in callers.splitlines() if r.startswith(("Alice", "Bob"))]
        self.assertEqual([r.split()[:2] for r in rows], [["Bob", "TELNET"], ["Alice", "TELNET"]], callers)
        self.assertRegex(rows[1], r"\d{4}-\d{2}-\d{2} \d{2}:\d{2}")
        bob.line("O")
        wall = bob.expect("Lobby: ")
        self.assertIn("Alice", wall)
        self.assertIn("Hello from Alice  over telnet", wall)
        self.assertNotIn("\x07", wall)

        bob.line("B")
        self.assertIn("News of the board", bob.expect("Which bulletin"))
        bob.line("1")
        news = bob.expect("Which bulletin")
        self.assertIn("N E W S", news)
        self.assertNotIn("@SYSOP@", news)
        bob.line("")
        bob.expect("Lobby: ")

        listed = self.host.run("module", "lobby", "oneliners")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        number = listed.stdout.split("\t", 1)[0]
        taken = self.host.run("module", "lobby", "delete", number)
        self.assertEqual(taken.returncode, 0, taken.stdout)
        self.assertIn("ONE-LINER DELETED", self.host.audit())
        bob.line("O")
        self.assertIn("The wall is empty.", bob.expect("Lobby: "))

    def test_check_names_a_fault_of_the_bulletins_list(self):
        other = Host(dlls=("KRVLOBBY",))
        self.addCleanup(other.cleanup)
        ok = other.run("check")
        self.assertEqual(ok.returncode, 0, ok.stdout + ok.stderr)
        with open(os.path.join(other.dir, "BULLETINS.CFG"), "w") as f:
            f.write("NEWS News\nRULES\nGONE The lost one\n")
        out = other.run("check")
        self.assertNotEqual(out.returncode, 0)
        text = out.stdout + out.stderr
        self.assertIn("BULLETINS.CFG:2: the bulletin RULES has no title", text)
        self.assertIn("there is no screen GONE", text)


if __name__ == "__main__":
    unittest.main()
