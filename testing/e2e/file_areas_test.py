"""File areas end to end: Debian's rz and sz on the caller's side, behind a
small telnet layer of the test's own and behind OpenSSH; the web page's
one-time link."""

import hashlib
import http.client
import os
import select
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from bbsrun import Host, free_port
from telnet_layer import TelnetLayer


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class FileAreasTest(unittest.TestCase):
    def setUp(self):
        settings = {"SSH_PORT": str(free_port()), "WEB_PORT": str(free_port())}
        settings.update(getattr(self, "extra_settings", {}))
        self.host = Host(dlls=("KRVFILES",), settings=settings).start()
        self.addCleanup(self.host.cleanup)
        self.host.run("user", "add", "Member", "USER", stdin="memberpw\n")
        self.set_credits(10)
        self.area = os.path.join(self.host.dir, "areas", "general")
        with open(os.path.join(self.area, "BIG.BIN"), "wb") as f:
            f.write(os.urandom(3 * 1024 * 1024 + 17) + bytes(range(256)) * 64)  # every byte value, IAC too
        self.home = tempfile.mkdtemp(dir=self.host.root)

    def set_credits(self, n):
        self.assertEqual(self.host.run("user", "set", "Member", "credits", str(n)).returncode, 0)

    def credits(self):
        out = self.host.run("user", "show", "Member").stdout
        return int(out.split("Credits:")[1].split()[0])

    def in_area(self):
        c = TelnetLayer(self.host.port)
        self.addCleanup(c.close)
        c.expect("User-ID")
        c.line("Member")
        c.expect("Password: ")
        c.line("memberpw")
        c.expect("Your choice: ")
        c.line("1")
        c.expect("File area")
        c.line("1")
        c.expect("other areas: ")
        return c

    def test_a_download_by_zmodem_over_telnet_arrives_whole_and_costs_its_credits(self):
        c = self.in_area()
        c.line("D BIG.BIN")
        c.expect("receive now")
        c.join(["rz", "-q", "-b", "-y"], self.home)
        c.expect("arrived. It cost 2 credits; you have 8 left.")
        self.assertEqual(sha256(os.path.join(self.home, "BIG.BIN")), sha256(os.path.join(self.area, "BIG.BIN")))
        c.expect("other areas: ")
        c.line("L")  # the line is the host's again, in text
        c.expect("WELCOME.TXT")
        self.assertRegex(self.host.audit(), r"KRV FILE DOWNLOAD\s+User-ID: Member, Area: GENERAL, File: BIG.BIN, "
                                            r"Size: 3162129 bytes, Credits: 2")

    def test_a_download_cut_half_way_costs_nothing_and_leaves_no_program(self):
        c = self.in_area()
        c.line("D BIG.BIN")
        c.expect("receive now")
        c.join(["rz", "-q", "-b", "-y"], self.home, cut_after=1_500_000)
        self.host.wait_console("call ended")
        time.sleep(0.5)
        self.assertEqual(self.credits(), 10)
        self.assertNotIn("KRV FILE DOWNLOAD", self.host.audit())
        children = subprocess.run(["pgrep", "-P", str(self.host.proc.pid)], capture_output=True, text=True).stdout
        self.assertEqual(children.strip(), "")

    def test_a_caller_without_the_credits_is_refused_before_any_byte(self):
        self.set_credits(1)
        c = self.in_area()
        c.line("D BIG.BIN")
        told = c.expect("other areas: ")
        self.assertIn("That file costs 2 credits and you have 1. Nothing was sent.", told)
        self.assertNotIn("\x18B", told)  # no ZMODEM header came

    def test_an_upload_lands_unlisted_and_is_listed_once_accepted(self):
        mine = os.path.join(self.home, "my upload.txt")
        with open(mine, "wb") as f:
            f.write(b"made by the caller\xff\x00\r\n" * 1000)
        c = self.in_area()
        c.line("U")
        c.expect("send now")
        c.join(["sz", "-q", "-b", mine], self.home)
        c.expect("Thank you: 1 files")
        kept = os.path.join(self.area, "incoming", "my_upload.txt")
        self.assertEqual(sha256(kept), sha256(mine))
        c.expect("other areas: ")
        c.line("S my_upload")
        self.assertIn("No files.", c.expect("other areas: "))
        self.assertIn("my_upload.txt", self.host.run("files", "pending").stdout)
        done = self.host.run("files", "accept", "general", "my_upload.txt", "A caller's words")
        self.assertEqual(done.returncode, 0, done.stderr)
        c.line("S my_upload")
        self.assertIn("A caller's words", c.expect("other areas: "))

    def test_a_download_by_zmodem_over_ssh(self):
        ssh = subprocess.Popen(
            ["ssh", "-tt", "-e", "none", "-F", "/dev/null", "-o", "StrictHostKeyChecking=no",
             "-o", "UserKnownHostsFile=" + os.path.join(self.host.root, "known_hosts"), "-o", "LogLevel=ERROR",
             "-o", "BatchMode=yes", "-p", str(self.host.ssh_port), "caller@127.0.0.1"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(ssh.kill)
        got = bytearray()

        def expect(text):
            end = time.time() + 20
            while text.encode() not in got:
                self.assertLess(time.time(), end, bytes(got[-300:]))
                r, _, _ = select.select([ssh.stdout], [], [], 0.2)
                if r:
                    got.extend(os.read(ssh.stdout.fileno(), 65536))
            del got[: got.find(text.encode()) + len(text)]

        def line(text):
            ssh.stdin.write(text.encode() + b"\r")
            ssh.stdin.flush()

        for wait, say in (("User-ID", "Member"), ("Password: ", "memberpw"), ("Your choice: ", "1"),
                          ("File area", "1"), ("other areas: ", "D BIG.BIN")):
            expect(wait)
            line(say)
        expect("receive now")
        # rz takes the SSH client's output as its input, and answers on its input.
        rz = subprocess.Popen(["rz", "-q", "-b", "-y"], cwd=self.home, stdin=subprocess.PIPE,
                              stdout=ssh.stdin, stderr=subprocess.DEVNULL)
        rz.stdin.write(bytes(got))
        out_fd = ssh.stdout.fileno()
        while rz.poll() is None:
            r, _, _ = select.select([out_fd], [], [], 0.2)
            if r:
                data = os.read(out_fd, 65536)
                if not data:
                    break
                try:
                    rz.stdin.write(data)
                    rz.stdin.flush()
                except BrokenPipeError:
                    break
        rz.wait(30)
        self.assertEqual(sha256(os.path.join(self.home, "BIG.BIN")), sha256(os.path.join(self.area, "BIG.BIN")))
        # What the board said after the transfer went to rz: the account tells.
        time.sleep(1)
        ssh.kill()
        self.host.wait_console("logged off")
        self.assertEqual(self.credits(), 8)

    def web_in_area(self):
        """A web caller in the first area: (say, expect, notes), notes the
        page's text frames (the links it is given) by their first word."""
        from websocket import create_connection  # python3-websocket
        ws = create_connection(f"ws://127.0.0.1:{self.host.web_port}/ws", timeout=10)
        self.addCleanup(ws.close)
        screen = ""
        notes = {}

        def expect(text):
            nonlocal screen
            end = time.time() + 20
            while text not in screen:
                self.assertLess(time.time(), end, screen[-300:])
                frame = ws.recv()
                if isinstance(frame, str):
                    word, _, rest = frame.partition(" ")
                    notes[word] = rest
                else:
                    screen += frame.decode("utf-8", "replace")
            seen, screen = screen[: screen.find(text)], screen[screen.find(text) + len(text):]
            return seen

        def say(text):
            ws.send_binary(text.encode() + b"\r")

        for wait, text in (("User-ID", "Member"), ("Password: ", "memberpw"), ("Your choice: ", "1"),
                           ("File area", "1")):
            expect(wait)
            say(text)
        expect("other areas: ")
        return say, expect, notes

    def put(self, link, name, body, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.host.web_port, timeout=20)
        self.addCleanup(conn.close)
        conn.request("PUT", f"{link}/{name}", body=body, headers=headers or {})
        r = conn.getresponse()
        return r.status, r.read().decode()

    def test_a_web_caller_downloads_through_a_link_good_once(self):
        say, expect, notes = self.web_in_area()
        say("D BIG.BIN")
        expect("Your download: ")
        link = notes.get("download")
        self.assertIsNotNone(link)
        url = f"http://127.0.0.1:{self.host.web_port}{link}"
        with urllib.request.urlopen(url, timeout=20) as r:
            body = r.read()
        self.assertEqual(hashlib.sha256(body).hexdigest(), sha256(os.path.join(self.area, "BIG.BIN")))
        expect("you have 8 left")
        with self.assertRaises(urllib.error.HTTPError) as again:
            urllib.request.urlopen(url, timeout=10)
        self.assertEqual(again.exception.code, 404)

    def test_a_web_upload_lands_unlisted_is_listed_once_accepted_and_its_link_is_good_once(self):
        say, expect, notes = self.web_in_area()
        say("U")
        expect("Your upload link: ")
        link = notes["upload"]
        body = os.urandom(2 * 1024 * 1024) + bytes(range(256))
        # A path in the name reaches no further than the name's last part.
        status, told = self.put(link, "..%2F..%2Fmy%20upload.txt", body)
        self.assertEqual(status, 201, told)
        expect("Thank you: 1 files")
        kept = os.path.join(self.area, "incoming", "my_upload.txt")
        self.assertEqual(sha256(kept), hashlib.sha256(body).hexdigest())
        self.assertRegex(self.host.audit(), r"KRV FILE UPLOAD\s+User-ID: Member, Area: GENERAL, File: my_upload.txt")
        expect("other areas: ")
        say("S my_upload")
        self.assertIn("No files.", expect("other areas: "))
        self.assertEqual(self.put(link, "again.txt", b"once more")[0], 404)
        self.assertFalse(os.path.exists(os.path.join(self.area, "incoming", "again.txt")))
        done = self.host.run("files", "accept", "general", "my_upload.txt", "Sent from the page")
        self.assertEqual(done.returncode, 0, done.stderr)
        say("S my_upload")
        self.assertIn("Sent from the page", expect("other areas: "))

    def test_a_web_sender_that_waits_for_leave_sends_once_the_length_is_checked(self):
        say, expect, notes = self.web_in_area()
        say("U")
        expect("Your upload link: ")
        with socket.create_connection(("127.0.0.1", self.host.web_port), timeout=20) as s:
            s.sendall(f"PUT {notes['upload']}/asked.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
                      "Expect: 100-continue\r\n\r\n".encode())
            self.assertTrue(s.recv(4096).startswith(b"HTTP/1.1 100 Continue\r\n\r\n"))
            s.sendall(b"hello")
            self.assertIn(b" 201 ", s.recv(4096))
        expect("Thank you: 1 files")
        with open(os.path.join(self.area, "incoming", "asked.txt"), "rb") as f:
            self.assertEqual(f.read(), b"hello")

    def test_a_web_upload_refuses_what_it_cannot_check_and_keeps_nothing_of_it(self):
        say, expect, notes = self.web_in_area()

        def raw(link, head, body=b""):
            """The answer's status line to a request written by hand."""
            with socket.create_connection(("127.0.0.1", self.host.web_port), timeout=20) as s:
                s.sendall(head.format(link=link).encode() + b"\r\n" + body)
                s.shutdown(socket.SHUT_WR)  # a body shorter than declared ends here
                answer = b""
                while chunk := s.recv(4096):
                    answer += chunk
            return answer.split(b"\r\n")[0].decode()

        cases = [
            ("no length", "PUT {link}/a.txt HTTP/1.1\r\nHost: x\r\n", b"", "411"),
            ("chunked", "PUT {link}/a.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n",
             b"5\r\nhello\r\n0\r\n\r\n", "411"),
            ("larger than the limit", "PUT {link}/a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 10485761\r\n", b"", "413"),
            ("shorter than declared", "PUT {link}/a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n",
             b"x" * 1000, ""),
            ("empty", "POST {link}/a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n", b"", "400"),
        ]
        for why, head, body, status in cases:
            with self.subTest(why):
                say("U")
                expect("Your upload link: ")
                link = notes["upload"]
                # A look at the link with another method leaves it good.
                self.assertIn("405", raw(link, "GET {link}/a.txt HTTP/1.1\r\nHost: x\r\n"))
                line = raw(link, head, body)
                self.assertIn(status, line) if status else self.assertEqual(line, "")
                expect("nothing was kept")
                self.assertIn("404", raw(link, "PUT {link}/a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n", b"x"))
                self.assertEqual(sorted(os.listdir(os.path.join(self.area, "incoming"))), [])


class HeldUpWebUploadTest(unittest.TestCase):
    """A web upload whose sender stops, or whose caller types a line while
    it comes, is ended, answered, and keeps nothing."""
    extra_settings = {"OUTPUT_STALL_SECONDS": "2"}
    setUp = FileAreasTest.setUp
    set_credits = FileAreasTest.set_credits
    web_in_area = FileAreasTest.web_in_area

    def test_a_stalled_or_withdrawn_upload_keeps_nothing(self):
        say, expect, notes = self.web_in_area()
        incoming = os.path.join(self.host.dir, "areas", "general", "incoming")
        for why, withdraw, status in (("stalled", False, "408"), ("withdrawn by typing", True, "409")):
            with self.subTest(why):
                say("U")
                expect("Your upload link: ")
                head = f"PUT {notes['upload']}/part.bin HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n"
                with socket.create_connection(("127.0.0.1", self.host.web_port), timeout=20) as s:
                    s.sendall(head.encode() + b"x" * 1000)
                    start = time.time()
                    if withdraw:
                        time.sleep(0.5)  # the upload under way
                        say("")
                    answer = s.recv(4096).split(b"\r\n")[0].decode()
                self.assertIn(status, answer)
                self.assertLess(time.time() - start, 10)
                expect("nothing was kept")
                self.assertEqual(os.listdir(incoming), [])


if __name__ == "__main__":
    unittest.main()
