"""The web terminal in a real bbshost: headless Chromium loads the page,
types a log-on and reads the screen; a raw WebSocket client checks the
framing, an oversize frame, a close in the middle of the log-on and junk
sent before the upgrade; a telnet, an SSH and a web caller see each other
in the who list, and the Busy Notifier and AFK work across them."""

import os
import re
import shutil
import socket
import struct
import tempfile
import time
import unittest
import urllib.error
import urllib.request
import zlib

import websocket

from bbsrun import Host, free_port

ARTEFACTS = os.environ.get("BBS_ARTEFACT_DIR") or os.path.join(tempfile.gettempdir(), "bbs-artefacts")


def png_distinct_values(png):
    """How many different byte values the image's pixel rows hold: a blank
    (one-colour) screenshot has a handful (the rows' filter bytes and the
    colour), text on it many more."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    at, data = 8, b""
    while at < len(png):
        length, kind = struct.unpack(">I4s", png[at:at + 8])
        if kind == b"IDAT":
            data += png[at + 8:at + 8 + length]
        at += 12 + length
    return len(set(zlib.decompress(data)))


class WebCaller:
    """A raw WebSocket caller: what the board sends, as text."""

    def __init__(self, port, timeout=10):
        self.ws = websocket.create_connection(f"ws://127.0.0.1:{port}/ws", timeout=timeout)
        self.text = ""
        self.opcodes = set()

    def expect(self, pattern, timeout=10):
        end = time.time() + timeout
        while pattern not in self.text:
            if time.time() > end:
                raise AssertionError(f"{pattern!r} not received; got {self.text[-300:]!r}")
            opcode, data = self.ws.recv_data()
            self.opcodes.add(opcode)
            if opcode == websocket.ABNF.OPCODE_CLOSE:
                raise AssertionError(f"closed before {pattern!r}; got {self.text[-300:]!r}")
            self.text += data.decode("latin-1")
        i = self.text.index(pattern) + len(pattern)
        head, self.text = self.text[:i], self.text[i:]
        return head

    def line(self, text):
        self.ws.send_binary((text + "\r").encode("latin-1"))

    def close_code(self, timeout=10):
        """Reads until the board closes; the close frame's code (None when
        the connection just ended)."""
        self.ws.settimeout(timeout)
        try:
            while True:
                frame = self.ws.recv_frame()   # taken as it comes: the client answers nothing itself
                if frame.opcode == websocket.ABNF.OPCODE_CLOSE:
                    return struct.unpack(">H", frame.data[:2])[0] if len(frame.data) >= 2 else None
                self.text += frame.data.decode("latin-1")
        except (websocket.WebSocketConnectionClosedException, ConnectionResetError, BrokenPipeError):
            return None


class Web(unittest.TestCase):
    def start(self, dlls=("KRVTSTA",), settings=None, options=None):
        wanted = {"WEB_PORT": str(free_port())}
        wanted.update(settings or {})
        self.host = Host(dlls=dlls, settings=wanted, options=options)
        self.host.start()
        self.assertIn(f"web terminal   127.0.0.1:{self.host.web_port}", self.host.console())
        return self.host

    def tearDown(self):
        if hasattr(self, "host"):
            self.host.cleanup()

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.host.web_port}{path}"

    def test_a_browser_loads_the_page_logs_on_and_reads_the_screen(self):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.support.ui import WebDriverWait

        host = self.start()
        profile = tempfile.mkdtemp(prefix="bbs-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--window-size=900,600", f"--user-data-dir={profile}"):
            options.add_argument(flag)
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        try:
            driver.set_page_load_timeout(30)
            driver.get(self.url())

            def screen_holds(text):
                return lambda d: text in (d.execute_script("return window.screenText ? window.screenText() : ''") or "")

            WebDriverWait(driver, 20).until(screen_holds("User-ID"))
            area = driver.find_element("css selector", ".xterm-helper-textarea")
            area.send_keys("Sysop\n")
            WebDriverWait(driver, 10).until(screen_holds("Password:"))
            area.send_keys(host.sysop_password + "\n")
            WebDriverWait(driver, 10).until(screen_holds("Your choice:"))
            screen = driver.execute_script("return window.screenText()")
            self.assertIn("Welcome, Sysop!", screen)
            self.assertNotIn(host.sysop_password, screen)   # the password is not echoed
            host.wait_console("line 0: web call from 127.0.0.1:")
            os.makedirs(ARTEFACTS, exist_ok=True)
            shot = os.path.join(ARTEFACTS, "web_terminal.png")
            driver.save_screenshot(shot)
            with open(shot, "rb") as f:
                self.assertGreater(png_distinct_values(f.read()), 20, "the screenshot is blank")
        finally:
            driver.quit()
            shutil.rmtree(profile, ignore_errors=True)

    def test_framing_split_input_resize_and_control_frames(self):
        host = self.start(dlls=("KRVFV",))
        c = WebCaller(host.web_port)
        c.expect("User-ID")
        c.ws.send_binary(b"Sy")                       # one line across three frames
        c.ws.send_binary(b"so")
        c.ws.send_binary(b"p\r")
        c.expect("Password: ")
        c.line(host.sysop_password)
        c.expect("Your choice: ")
        self.assertEqual(c.opcodes, {websocket.ABNF.OPCODE_BINARY})
        c.ws.ping(b"still there?")
        c.ws.send("resize 60 10")                    # the window: a page of 7 lines
        c.ws.send("resize junk")                     # ignored
        c.line("file")
        c.expect("File name: ")
        c.line("files/NUMBERS.TXT")
        # The first page wholly past the book's opening words: its first line
        # is the line end the page before stopped at, then six numbers.
        for _ in range(10):
            page = c.expect("X) exit: ")
            numbers = [int(l.split()[0]) for l in page.split("\r\n") if re.match(r"^ +\d+  ", l)]
            if len(numbers) > 1 and numbers[0] > 1:
                break
            c.line("n")
        self.assertEqual(numbers, list(range(numbers[0], numbers[0] + 6)), page)
        c.ws.close()

    def test_an_oversize_frame_and_a_close_in_mid_log_on_free_the_line(self):
        host = self.start()
        big = WebCaller(host.web_port)
        big.expect("User-ID")
        big.ws.send_binary(b"x" * 5000)
        self.assertEqual(big.close_code(), 1009)      # message too big
        host.wait_console("line 0: call ended: frame too large")

        half = WebCaller(host.web_port)
        half.expect("User-ID")
        half.line("Sysop")
        half.expect("Password: ")
        half.ws.close()
        host.wait_console("line 0: call ended: hung up by the caller")

        again = WebCaller(host.web_port)              # line 0 is free again
        again.expect("Channel 0.")
        again.expect("User-ID")
        self.assertTrue(host.alive())

    def test_junk_and_wrong_requests_never_reach_a_line(self):
        host = self.start()
        with urllib.request.urlopen(self.url("/")) as r:
            self.assertIn("text/html", r.headers["Content-Type"])
            self.assertIn(b"new WebSocket", r.read())
        with urllib.request.urlopen(self.url("/xterm.js")) as r:
            self.assertGreater(len(r.read()), 100000)
        for path in ("/nope", "/../WGSERV.CFG", "/ws/../BBSHOST.DB"):
            with self.assertRaises(urllib.error.HTTPError) as e:
                urllib.request.urlopen(self.url(path))
            self.assertEqual(e.exception.code, 404, path)
        with self.assertRaises(urllib.error.HTTPError) as e:
            urllib.request.urlopen(urllib.request.Request(self.url("/"), data=b"x=1", method="POST"))
        self.assertIn(e.exception.code, (400, 405))
        for junk in (b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + b"\x00" * 64,   # TLS hello
                     b"GARBAGE\r\n\r\n",
                     b"GET / HTTP/1.1\r\nHost: x\r\n" + b"X-Long: " + b"a" * 20000 + b"\r\n\r\n",
                     b"GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"):
            with socket.create_connection(("127.0.0.1", host.web_port), timeout=10) as s:
                s.sendall(junk)
                s.settimeout(10)
                answer = b""
                try:
                    while chunk := s.recv(4096):
                        answer += chunk
                except (ConnectionResetError, TimeoutError):
                    pass
                self.assertNotIn(b"101 Switching", answer, junk[:20])
        with socket.create_connection(("127.0.0.1", host.web_port), timeout=10) as s:
            s.sendall(b"GET /other HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
            self.assertIn(b"404", s.recv(4096))
        time.sleep(0.5)
        self.assertNotIn("web call", host.console())
        self.assertTrue(host.alive())
        c = WebCaller(host.web_port)
        c.expect("Channel 0.")

    def test_the_gate_refuses_a_web_call_with_its_words(self):
        host = self.start(settings={"MAX_LINES_PER_ADDRESS": "1"})
        t = host.raw()
        t.expect("User-ID")
        c = WebCaller(host.web_port)
        self.assertEqual(c.close_code(), 1000)
        self.assertNotIn("User-ID", c.text)
        self.assertTrue(c.text.strip(), "the refusal says why")
        self.assertNotIn("web call", host.console())

    def test_slow_requests_from_one_address_leave_the_page_and_the_terminal_to_others(self):
        host = self.start(settings={"HANDSHAKE_SECONDS": "3", "HANDSHAKES_PER_ADDRESS": "4"})
        slow = []
        for _ in range(70):                                   # the request line only, never finished
            s = socket.create_connection(("127.0.0.1", host.web_port), timeout=10, source_address=("127.0.0.2", 0))
            s.sendall(b"GET / HTTP/1.1\r\n")
            slow.append(s)
        try:
            answer = b""
            while chunk := slow[-1].recv(4096):              # past its four places: told at once
                answer += chunk
            self.assertIn(b"503", answer)
            self.assertIn(b"Too many connections from your address", answer)
            for _ in range(3):                                # a visitor from another address, each time
                with urllib.request.urlopen(self.url("/"), timeout=5) as r:
                    self.assertIn(b"new WebSocket", r.read())
                c = WebCaller(host.web_port)
                c.expect("User-ID")
                c.ws.close()
            start = time.time()
            for s in slow[:4]:                               # the four that were read from: the deadline
                s.settimeout(8)
                while s.recv(4096):
                    pass
            self.assertLess(time.time() - start, 6)
        finally:
            for s in slow:
                s.close()

    def test_a_page_of_another_site_cannot_open_the_terminal(self):
        host = self.start()
        with self.assertRaises(websocket.WebSocketBadStatusException) as e:
            websocket.create_connection(f"ws://127.0.0.1:{host.web_port}/ws", timeout=10,
                                        origin="http://evil.example")
        self.assertEqual(e.exception.status_code, 403)
        time.sleep(0.3)
        self.assertNotIn("web call", host.console())
        c = WebCaller(host.web_port)                         # its own page's origin (the client sends it)
        c.expect("User-ID")

    def test_telnet_ssh_and_web_callers_see_each_other_and_are_told_across_the_ways_in(self):
        # The Busy Notifier checks every 2 seconds; the test plug-in's timer is off.
        host = self.start(dlls=("KRVTSTA", "KRVBSYNT", "KRVAFK"), settings={"SSH_PORT": str(free_port())},
                          options={"krvtsta.mcv": {3: "0"}, "krvbsynt.mcv": {7: "2"}})
        r = host.run("user", "add", "Webby", "USER", stdin="webpw12\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        r = host.run("user", "add", "Shelly", "USER", stdin="shellpw1\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        t = host.raw()
        t.log_on("Sysop", host.sysop_password)
        s = host.ssh()
        s.sendline("Shelly")
        s.expect("Password: ")
        s.sendline("shellpw1")
        s.expect("Your choice: ")
        w = WebCaller(host.web_port)
        w.expect("User-ID")
        w.line("Webby")
        w.expect("Password: ")
        w.line("webpw12")
        w.expect("Your choice: ")
        t.line("W")
        s.sendline("W")
        w.line("W")
        s.expect("Your choice: ")
        for who in (t.expect("Your choice: "), s.before, w.expect("Your choice: ")):
            self.assertRegex(who, r"\n\s+00\s+Sysop\s+TELNET\s")
            self.assertRegex(who, r"\n\s+01\s+Shelly\s+SSH\s")
            self.assertRegex(who, r"\n\s+02\s+Webby\s+WEB\s")

        # The web caller steps away; the SSH and the telnet caller each ask
        # to be told when he is free, and both are told when he is back.
        w.line("1")
        w.expect("You are in the test plug-in.")
        w.line("AFK")
        w.expect("You are now away from your keyboard.")
        s.sendline("AFK webby")
        s.expect_exact("Webby is away from the keyboard.")
        s.sendline("BUSY webby")
        s.expect_exact("Webby is busy. You will be told")
        t.line("BUSY webb")
        t.expect("Webby is busy. You will be told")
        w.line("AFK")
        w.expect("You are now at your keyboard.")
        s.expect_exact("*** Webby is free now.", timeout=5)
        t.expect("*** Webby is free now.", 5)

        # And the other way: the SSH caller steps away, the web caller asks.
        s.sendline("1")
        s.expect_exact("You are in the test plug-in.")
        s.sendline("AFK")
        s.expect_exact("You are now away from your keyboard.")
        w.line("AFK shelly")
        w.expect("Shelly is away from the keyboard.")
        w.line("BUSY shelly")
        w.expect("Shelly is busy. You will be told")
        s.sendline("AFK")
        s.expect_exact("You are now at your keyboard.")
        w.expect("*** Shelly is free now.", 5)

    def test_an_ssh_or_a_web_caller_alone_reaches_every_part_of_the_demo_board(self):
        host = self.start(dlls=DEMO_DLLS, settings={"SSH_PORT": str(free_port())})
        for user_id in ("Shelly", "Webby"):
            r = host.run("user", "add", user_id, "USER", stdin="memberpw\n")
            self.assertEqual(r.returncode, 0, r.stderr)
        ssh = host.ssh()
        web = WebCaller(host.web_port)
        web.expect("User-ID")
        for user_id, send, expect in (("Shelly", ssh.sendline, ssh.expect_exact), ("Webby", web.line, web.expect)):
            send(user_id)
            expect("Password: ")
            send("memberpw")
            expect("Your choice: ")
            for typed, shown in (("1", "File name: "), ("files/NEWS.TXT", "X) exit: "), ("x", "Your choice: "),
                                 ("2", "X  Leave"), ("x", "Your choice: "),
                                 ("M", "Your mail:"), ("Q", "Your choice: "),
                                 ("AFK", "You are now away from your keyboard."),
                                 ("AFK", "You are now at your keyboard."),
                                 ("BUSY sysop", "Nobody on-line has a user-ID beginning with 'sysop'."),
                                 ("P", "password"), ("", "Your choice: "),
                                 ("W", user_id), ("G", "Goodbye")):
                send(typed)
                expect(shown)


# The demo board's plug-ins, in its load order.
DEMO_DLLS = ("KRVDMPST", "KRVFV", "KRVCALBK", "KRVGHOST", "KRVFRELN", "KRVBSYNT", "KRVAFK", "KRVCLSCG",
             "KRVCRED", "KRVDMCLN", "KRVFBK", "KRVCLOCK")


if __name__ == "__main__":
    unittest.main()
