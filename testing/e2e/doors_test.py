"""Doors end to end: the board's probe door in its box over telnet, SSH and
the web page: what it is handed, its window, its character set, how it
ends, and what it must not be able to do."""

import os
import re
import time
import unittest

from bbsrun import Host, free_port

DOORS = """
[PROBE]
DESCRIPTION=probe
COMMAND=/door/probe.sh %DOOR32% @TAG@
FOLDER=doors/probe
WRITABLE=save
CHARSET=CP437
[SHORT]
DESCRIPTION=probe with a short time
COMMAND=/door/probe.sh %DOOR32% @TAG@
FOLDER=doors/probe
CHARSET=CP437
TIME_LIMIT=3s
[QUICK]
DESCRIPTION=a door that says a word and ends at once
COMMAND=/bin/echo QUICK-WORD
[MISSING]
DESCRIPTION=a door whose program is gone
COMMAND=/door/gone.sh
FOLDER=doors/probe
"""
GONE = "doors/probe/gone.sh"

# The box as a UTF-8 caller must see the CP437 art.
ART = "ART ╔═╗║╚═╝"


def door_processes(tag):
    """Processes of this board's probe doors still on the machine (each
    board's doors carry a word of their own: other boards may run doors
    on the machine meanwhile)."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                words = f.read().split(b"\0")
                if any(w.endswith(b"probe.sh") for w in words) and tag.encode() in words:
                    found.append(int(pid))
        except OSError:
            pass
    return found


class DoorsTest(unittest.TestCase):
    def setUp(self):
        self.tag = f"board{os.getpid()}x{time.monotonic_ns()}"
        self.host = Host(dlls=("KRVDOORS",), settings={
            "SSH_PORT": str(free_port()), "WEB_PORT": str(free_port()), "DOOR_GRACE_SECONDS": "1",
            "DOOR_PROCESSES": "40", "DOOR_TMP_MB": "8", "PROGRAM_FILE_LIMIT": "4194304"})
        with open(os.path.join(self.host.dir, "DOORS.CFG"), "w") as f:
            f.write(DOORS.replace("@TAG@", self.tag))
        # A door whose program goes away while the board runs.
        gone = os.path.join(self.host.dir, GONE)
        with open(gone, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(gone, 0o755)
        self.host.start()
        os.unlink(gone)
        self.addCleanup(self.host.cleanup)
        self.host.run("user", "add", "Member", "USER", stdin="memberpw\n")
        self.host.run("user", "add", "Other", "USER", stdin="otherpw\n")

    def wait_no_door(self, timeout=10):
        end = time.time() + timeout
        while door_processes(self.tag) and time.time() < end:
            time.sleep(0.1)
        self.assertEqual(door_processes(self.tag), [])

    def telnet_in_list(self, rows=24, columns=80, user="Member", password="memberpw"):
        c = self.host.telnet(rows=rows, columns=columns, term="xterm")
        self.addCleanup(c.close, force=True)
        c.sendline(user)
        c.expect("Password: ")
        c.sendline(password)
        c.expect("Your choice: ")
        c.sendline("1")
        c.expect(r"Door \(number or name")
        return c

    def line_of(self, user):
        out = self.host.run("who").stdout
        m = re.search(r"^\s*(\d+)\s+\S+\s+" + user, out, re.M)
        self.assertIsNotNone(m, out)
        return m.group(1), out

    def test_over_telnet_the_door_gets_its_fields_window_and_character_set(self):
        c = self.telnet_in_list(rows=30, columns=100)
        c.sendline("PROBE")
        c.expect("FIELD 7 Member")
        fields = c.before
        self.assertIn("FIELD 1 2", fields)
        self.assertIn("FIELD 6 Member", fields)
        c.expect("FIELD 11 (\\d+)")
        node = c.match.group(1)
        c.expect("TERM xterm")
        c.expect("WINDOW 30x100")
        c.expect("ART (.{21})")
        self.assertEqual("ART " + c.match.group(1).encode("latin-1").decode("utf-8"), ART)
        c.expect("probe> ")
        line, who = self.line_of("Member")
        self.assertEqual(node, line)
        self.assertIn("Door: PROBE", who)
        c.setwinsize(40, 120)
        c.expect("WINDOW 40x120")
        c.sendline("hello")
        c.expect("ECHO hello")
        c.sendline("quit")
        c.expect("PROBE ended: it is over")
        c.expect(r"Door \(number or name")
        self.wait_no_door()
        audit = self.host.audit()
        self.assertIn("DOOR START", audit)
        self.assertRegex(audit, r"DOOR END[\s\S]*PROBE on line \d+, User-ID: Member, exited, status 0")

    def test_over_ssh_the_fields_and_a_resize_reach_the_door(self):
        c = self.host.ssh(rows=25, columns=90)
        self.addCleanup(c.close, force=True)
        c.sendline("Member")
        c.expect("Password: ")
        c.sendline("memberpw")
        c.expect("Your choice: ")
        c.sendline("1")
        c.expect(r"Door \(number or name")
        c.sendline("PROBE")
        c.expect("FIELD 7 Member")
        c.expect("WINDOW 25x90")
        c.expect("ART (.{21})")
        self.assertEqual("ART " + c.match.group(1).encode("latin-1").decode("utf-8"), ART)
        c.expect("probe> ")
        c.setwinsize(33, 101)
        c.expect("WINDOW 33x101")
        c.sendline("quit")
        c.expect("PROBE ended")
        self.wait_no_door()
        # Hanging up on a door that ignores SIGTERM: it is killed after its grace.
        c.sendline("PROBE")
        c.expect("probe> ")
        c.sendline("stubborn")
        c.expect("STUBBORN")
        c.close(force=True)
        self.wait_no_door()
        self.assertRegex(self.host.audit(), r"PROBE on line \d+, User-ID: Member, caller hung up")

    def test_over_the_web_page_the_fields_a_resize_and_the_art_arrive(self):
        from websocket import create_connection  # python3-websocket
        ws = create_connection(f"ws://127.0.0.1:{self.host.web_port}/ws", timeout=10)
        self.addCleanup(ws.close)
        got = []

        def expect(text):
            end = time.time() + 20
            while text not in "".join(got):
                self.assertLess(time.time(), end, f"{text!r} not received; got {''.join(got)[-400:]!r}")
                frame = ws.recv()
                got.append(frame if isinstance(frame, str) else frame.decode("utf-8"))
            whole = "".join(got)
            got.clear()
            got.append(whole[whole.index(text) + len(text):])
            return whole[:whole.index(text)]

        def say(text):
            ws.send_binary(text.encode() + b"\r")

        ws.send("resize 96 28")
        expect("User-ID")
        say("Member")
        expect("Password: ")
        say("memberpw")
        expect("Your choice: ")
        say("1")
        expect("Door (number or name")
        say("PROBE")
        expect("FIELD 7 Member")
        expect("WINDOW 28x96")
        expect(ART)
        expect("probe> ")
        ws.send("resize 110 35")
        expect("WINDOW 35x110")
        say("quit")
        expect("PROBE ended")
        self.wait_no_door()
        # The page closed while a door runs.
        say("PROBE")
        expect("probe> ")
        ws.close()
        self.wait_no_door()
        end = time.time() + 10
        while "caller hung up" not in self.host.audit() and time.time() < end:
            time.sleep(0.1)
        self.assertRegex(self.host.audit(), r"PROBE on line \d+, User-ID: Member, caller hung up")

    def test_hang_up_time_limit_and_kick_each_leave_no_process(self):
        c = self.telnet_in_list()
        c.sendline("PROBE")
        c.expect("probe> ")
        self.assertNotEqual(door_processes(self.tag), [])
        c.close(force=True)
        self.wait_no_door()
        self.host.wait_console("caller hung up", 10)

        c = self.telnet_in_list()
        c.sendline("SHORT")
        c.expect("probe> ")
        c.expect("SHORT ended: its time was up", timeout=15)
        self.wait_no_door()

        c.sendline("PROBE")
        c.expect("probe> ")
        c.sendline("stubborn")
        c.expect("STUBBORN")
        line, _ = self.line_of("Member")
        out = self.host.run("kick", line)
        self.assertIn("taken out of the door PROBE", out.stdout)
        c.expect("PROBE ended: the Sysop ended it")
        self.wait_no_door(5)
        c.sendline("")
        # Still signed on, at the menu.
        c.expect("Your choice: ")

    def test_escape_attempts_fail_inside_the_box_while_others_are_served(self):
        c = self.telnet_in_list()
        c.sendline("PROBE")
        c.expect("probe> ")
        other = self.telnet_in_list(user="Other", password="otherpw")
        # Another line's drop files, the accounts, the host key: the board
        # can read each, the door none.
        elsewhere = os.path.join(self.host.dir, "doorwork", "line7")
        os.makedirs(elsewhere, exist_ok=True)
        with open(os.path.join(elsewhere, "DOOR32.SYS"), "w") as f:
            f.write("someone else\n")
        secrets = [os.path.join(elsewhere, "DOOR32.SYS"), os.path.join(self.host.dir, "ACCBB.DAT"), "../ACCBB.DAT"]
        secrets += [os.path.join(self.host.dir, n) for n in os.listdir(self.host.dir) if "key" in n.lower()]
        for path in secrets:
            c.sendline("read " + path)
            c.expect(r"(HELD|ESCAPE) " + re.escape(path))
            self.assertEqual(c.match.group(1), "HELD", path)
        for word, held in (("network", "HELD network"), ("write", "HELD write")):
            c.sendline(word)
            c.expect(held)
        c.expect("SAVED")
        c.sendline("whoami")
        c.expect(r"USER (\d+)")
        if os.geteuid() == 0:
            self.assertNotEqual(c.match.group(1), "0")
        c.sendline("forkbomb")
        # Another caller is served while the box is full.
        other.sendline("nothing")
        other.expect("no such door")
        c.expect(r"PROCESSES (\d+)", timeout=60)
        self.assertLessEqual(int(c.match.group(1)), 45)
        c.expect("probe> ", timeout=40)
        c.sendline("fill")
        c.expect(r"TMP (\d+) BYTES", timeout=60)
        self.assertLessEqual(int(c.match.group(1)), 4 << 20)
        c.expect(r"SAVE (\d+) BYTES", timeout=60)
        self.assertLessEqual(int(c.match.group(1)), 4 << 20)
        c.expect("probe> ")
        c.sendline("quit")
        c.expect("PROBE ended")
        self.wait_no_door()
        self.assertTrue(self.host.alive())

    def test_a_door_that_floods_exits_at_once_or_is_missing(self):
        c = self.telnet_in_list()
        c.sendline("PROBE")
        c.expect("probe> ")
        c.sendline("flood")
        c.expect("FLOOD 1000")
        line, _ = self.line_of("Member")
        self.host.run("kick", line)
        c.expect("PROBE ended: the Sysop ended it", timeout=30)
        self.wait_no_door()
        c.sendline("PROBE")
        c.expect("probe> ")
        c.sendline("fail")
        c.expect("PROBE ended: it is over")
        self.assertRegex(self.host.audit(), r"PROBE on line \d+, User-ID: Member, exited, status 3")
        # Its word arrives though it is gone before the host reads it.
        c.sendline("QUICK")
        c.expect("QUICK-WORD")
        c.expect("QUICK ended: it is over")
        self.assertRegex(self.host.audit(), r"QUICK on line \d+, User-ID: Member, exited, status 0")
        c.sendline("MISSING")
        c.expect("MISSING ended")
        c.expect(r"Door \(number or name")
        self.wait_no_door()
        self.assertTrue(self.host.alive())


    def test_check_names_a_fault_of_the_doors_list_by_its_line(self):
        other = Host(dlls=("KRVDOORS",))
        self.addCleanup(other.cleanup)
        self.assertEqual(other.run("check").returncode, 0, other.run("check").stdout)
        with open(os.path.join(other.dir, "DOORS.CFG"), "w") as f:
            f.write("[GAME]\nCOMMAND=/usr/games/worm\nCHARSET=latin1\n[LOST]\nCOMMAND=/usr/games/nothing-here\n")
        out = other.run("check")
        self.assertNotEqual(out.returncode, 0)
        text = out.stdout + out.stderr
        self.assertIn("DOORS.CFG:3:", text)
        self.assertIn("/usr/games/nothing-here is not a program", text)


if __name__ == "__main__":
    unittest.main()
