"""The web terminal as its callers and operators meet it: headless Chromium
at two window sizes (the terminal takes the window's columns and rows and
the board learns them), the page's title, "Call again" after a log-off,
HTTPS and WSS with a certificate made for the test (and the faults of a
bad one), and callers behind a trusted reverse proxy: their own address on
the console, in the audit trail and under the gate's per-address limits."""

import os
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import unittest
import urllib.request

import websocket

from bbsrun import Host, free_port

CHROMIUM = "/usr/bin/chromium"


def make_certificate(folder, name="board"):
    """A self-signed certificate for 127.0.0.1 and its key, as PEM files."""
    cert, key = os.path.join(folder, name + ".crt"), os.path.join(folder, name + ".key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    return cert, key


def http_request(port, text, source="127.0.0.1"):
    """A raw HTTP request from `source`; the open socket and the answer's first bytes."""
    s = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(source, 0))
    s.sendall(text.encode())
    return s, s.recv(4096)


class Caller:
    """A WebSocket caller, raw or through a pretend proxy at `source`."""

    def __init__(self, url, source=None, forwarded=None, **options):
        sock = None
        if source is not None:
            sock = socket.create_connection(("127.0.0.1", int(url.rsplit(":", 1)[1].split("/")[0])), timeout=10,
                                            source_address=(source, 0))
        header = [f"X-Forwarded-For: {forwarded}"] if forwarded is not None else []
        self.ws = websocket.create_connection(url, timeout=10, socket=sock, header=header, **options)
        self.text = ""

    def expect(self, pattern, timeout=10):
        end = time.time() + timeout
        while pattern not in self.text:
            if time.time() > end:
                raise AssertionError(f"{pattern!r} not received; got {self.text[-300:]!r}")
            opcode, data = self.ws.recv_data()
            if opcode == websocket.ABNF.OPCODE_CLOSE:
                raise AssertionError(f"closed before {pattern!r}; got {self.text[-300:]!r}")
            self.text += data.decode("latin-1")
        head, self.text = self.text.split(pattern, 1)
        return head

    def refused(self):
        """What the board said before it closed the call."""
        try:
            while True:
                opcode, data = self.ws.recv_data()
                if opcode == websocket.ABNF.OPCODE_CLOSE:
                    return self.text
                self.text += data.decode("latin-1")
        except (websocket.WebSocketConnectionClosedException, ConnectionResetError):
            return self.text


class Browser:
    """Headless Chromium through its driver."""

    def __init__(self, width, height, insecure=False):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        self.profile = tempfile.mkdtemp(prefix="bbs-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     f"--window-size={width},{height}", f"--user-data-dir={self.profile}"):
            options.add_argument(flag)
        if insecure:
            options.add_argument("--ignore-certificate-errors")
            options.set_capability("acceptInsecureCerts", True)
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        self.driver.set_page_load_timeout(30)

    def wait(self, condition, timeout=20):
        from selenium.webdriver.support.ui import WebDriverWait
        return WebDriverWait(self.driver, timeout).until(lambda d: condition())

    def screen(self):
        return self.driver.execute_script("return window.screenText ? window.screenText() : ''") or ""

    def wait_screen(self, text, timeout=20):
        self.wait(lambda: text in self.screen(), timeout)

    def type(self, text):
        self.driver.find_element("css selector", ".xterm-helper-textarea").send_keys(text)

    def size(self):
        return tuple(self.driver.execute_script("return [window.bbsTerminal.cols, window.bbsTerminal.rows]"))

    def close(self):
        self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)


@unittest.skipUnless(os.path.exists(CHROMIUM), "chromium is not installed (scripts/setup.sh installs it)")
class InTheBrowser(unittest.TestCase):
    def tearDown(self):
        if hasattr(self, "browser"):
            self.browser.close()
        if hasattr(self, "host"):
            self.host.cleanup()

    def screen_size_told(self):
        """The size the board holds for this caller, from the terminal settings (kept as they are)."""
        def count(text):
            return self.browser.screen().count(text)
        for typed, shown in (("T", "Screen: "), ("", "(ANSI), Y or N"), ("", "Your terminal settings are kept")):
            before = count(shown)
            self.browser.type(typed + "\n")
            self.browser.wait(lambda: count(shown) > before)
        m = re.findall(r"Screen: (\d+) columns, (\d+) rows", self.browser.screen())[-1]
        return int(m[0]), int(m[1])

    def test_the_terminal_follows_the_window_and_calls_again(self):
        self.host = Host(settings={"WEB_PORT": str(free_port()), "BOARD_NAME": "The <Dusty> Modem"}).start()
        self.browser = Browser(640, 420)
        driver = self.browser.driver
        driver.get(f"http://127.0.0.1:{self.host.web_port}/")
        self.assertEqual(driver.title, "The <Dusty> Modem")
        self.browser.wait_screen("User-ID")
        self.browser.type("Sysop\n")
        self.browser.wait_screen("Password:")
        self.browser.type(self.host.sysop_password + "\n")
        self.browser.wait_screen("Your choice:")
        small = self.browser.size()
        self.assertLess(small[0], 80)            # a small window: fewer than the old fixed 80 columns
        self.assertEqual(self.screen_size_told(), small)

        driver.set_window_size(1400, 1000)
        self.browser.wait(lambda: self.browser.size()[0] > 120)
        large = self.browser.size()
        self.assertGreater(large[1], small[1])
        self.assertEqual(self.screen_size_told(), large)

        # Logged off: the page offers a new call, which greets afresh.
        self.browser.type("G\n")
        self.browser.wait(lambda: driver.find_element("id", "again").is_displayed())
        self.assertIn("ended", driver.find_element("id", "state").text)
        driver.find_element("id", "again").click()
        self.browser.wait(lambda: self.browser.screen().count("User-ID") >= 1 and
                          "Connected." in driver.find_element("id", "state").text)
        self.browser.wait_screen("User-ID")
        self.assertFalse(driver.find_element("id", "again").is_displayed())
        self.host.wait_console("line 0: call ended")
        self.assertEqual(len(re.findall(r"web call from 127\.0\.0\.1:", self.host.console())), 2)

    def test_https_with_the_operators_certificate(self):
        folder = tempfile.mkdtemp(prefix="bbs-tls-")
        self.addCleanup(shutil.rmtree, folder, True)
        cert, key = make_certificate(folder)
        self.host = Host(settings={"WEB_PORT": str(free_port()), "WEB_TLS_CERT": cert, "WEB_TLS_KEY": key}).start()
        self.browser = Browser(800, 600, insecure=True)
        self.browser.driver.get(f"https://127.0.0.1:{self.host.web_port}/")
        self.browser.wait_screen("User-ID")
        self.browser.type("Sysop\n")
        self.browser.wait_screen("Password:")
        self.browser.type(self.host.sysop_password + "\n")
        self.browser.wait_screen("Your choice:")
        self.host.wait_console("line 0: web call from 127.0.0.1:")


class Tls(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="bbs-tls-")
        self.cert, self.key = make_certificate(self.folder)

    def tearDown(self):
        if hasattr(self, "host"):
            self.host.cleanup()
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_pages_and_the_terminal_go_over_tls_and_plain_http_gets_nothing(self):
        self.host = Host(settings={"WEB_PORT": str(free_port()), "WEB_TLS_CERT": self.cert, "WEB_TLS_KEY": self.key,
                                   "BOARD_NAME": "Sealed"}).start()
        port = self.host.web_port
        context = ssl.create_default_context(cafile=self.cert)
        with urllib.request.urlopen(f"https://127.0.0.1:{port}/", context=context, timeout=10) as r:
            self.assertIn(b"<title>Sealed</title>", r.read())
        c = Caller(f"wss://127.0.0.1:{port}/ws", sslopt={"ca_certs": self.cert})
        c.expect("User-ID")
        c.ws.send_binary(b"Sysop\r")
        c.expect("Password: ")
        c.ws.send_binary((self.host.sysop_password + "\r").encode())
        c.expect("Your choice: ")
        s, answer = http_request(port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n")
        s.close()
        self.assertNotIn(b"200 OK", answer)
        self.assertTrue(self.host.alive())

    def test_a_tls_handshake_is_held_to_the_handshake_limits(self):
        self.host = Host(settings={"WEB_PORT": str(free_port()), "WEB_TLS_CERT": self.cert, "WEB_TLS_KEY": self.key,
                                   "HANDSHAKE_SECONDS": "2", "HANDSHAKES_PER_ADDRESS": "3"}).start()
        port = self.host.web_port
        silent = [socket.create_connection(("127.0.0.1", port), timeout=10, source_address=("127.0.0.2", 0))
                  for _ in range(3)]
        try:
            time.sleep(0.3)
            s = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=("127.0.0.2", 0))
            self.assertIn(b"Too many connections from your address", s.recv(4096))   # the fourth at once
            s.close()
            c = Caller(f"wss://127.0.0.1:{port}/ws", sslopt={"ca_certs": self.cert})   # another address meanwhile
            c.expect("User-ID")
            start = time.time()
            for s in silent:                          # no ClientHello: let go at the deadline
                while s.recv(4096):
                    pass
            self.assertLess(time.time() - start, 5)
        finally:
            for s in silent:
                s.close()

    def test_an_unreadable_or_mismatched_certificate_stops_start_up_and_check_names_it(self):
        other_cert, other_key = make_certificate(self.folder, "other")
        garbage = os.path.join(self.folder, "garbage.pem")
        with open(garbage, "w") as f:
            f.write("not a certificate\n")
        sealed = os.path.join(self.folder, "sealed.key")
        subprocess.run(["openssl", "pkey", "-in", self.key, "-aes256", "-passout", "pass:secret", "-out", sealed],
                       check=True, capture_output=True)
        cases = ((os.path.join(self.folder, "missing.crt"), self.key, "cannot be read"),
                 (garbage, self.key, "not a PEM certificate"),
                 (self.cert, garbage, "not an unencrypted PEM private key"),
                 (self.cert, sealed, "not an unencrypted PEM private key"),   # refused, not asked for
                 (self.cert, other_key, "does not belong to the certificate"))
        for cert, key, why in cases:
            host = Host(settings={"WEB_PORT": str(free_port()), "WEB_TLS_CERT": cert, "WEB_TLS_KEY": key})
            try:
                r = host.run("check")
                self.assertNotEqual(r.returncode, 0, why)
                self.assertIn("WEB_TLS_CERT/WEB_TLS_KEY", r.stdout + r.stderr)
                self.assertIn(why, r.stdout + r.stderr)
                r = subprocess.run([host.bbshost, "-d", host.dir, "serve"], capture_output=True, text=True,
                                   stdin=subprocess.DEVNULL, timeout=30)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(why, r.stdout + r.stderr)
            finally:
                host.cleanup()
        self.assertTrue(os.path.exists(other_cert))


class BehindAProxy(unittest.TestCase):
    """127.0.0.3 plays the operator's reverse proxy; 127.0.0.4 a stranger."""

    def start(self, **settings):
        wanted = {"WEB_PORT": str(free_port()), "TRUSTED_PROXIES": "127.0.0.3, 10.0.0.0/8"}
        wanted.update(settings)
        self.host = Host(settings=wanted).start()
        self.url = f"ws://127.0.0.1:{self.host.web_port}/ws"
        return self.host

    def tearDown(self):
        if hasattr(self, "host"):
            self.host.cleanup()

    def test_the_caller_the_proxy_names_is_on_the_console_and_in_the_audit_trail(self):
        host = self.start()
        c = Caller(self.url, source="127.0.0.3", forwarded="6.6.6.6, 198.51.100.7, 10.1.1.1")
        c.expect("User-ID")
        host.wait_console("line 0: web call from 198.51.100.7 via 127.0.0.3:")
        c.ws.send_binary(b"Sysop\r")
        c.expect("Password: ")
        c.ws.send_binary(b"wrong\r")
        c.expect("User-ID")
        stranger = Caller(self.url, source="127.0.0.4", forwarded="198.51.100.99")
        stranger.expect("User-ID")
        host.wait_console("line 1: web call from 127.0.0.4:")
        garbled = Caller(self.url, source="127.0.0.3", forwarded="unknown")
        garbled.expect("User-ID")
        host.wait_console("X-Forwarded-For 'unknown' from the trusted proxy 127.0.0.3 does not parse")
        host.wait_console("line 2: web call from 127.0.0.3:")
        deadline = time.time() + 10
        while "198.51.100.7" not in host.audit() and time.time() < deadline:
            time.sleep(0.1)
        audit = host.audit()
        self.assertIn("198.51.100.7", audit)
        self.assertNotIn("198.51.100.99", audit + host.console())
        self.assertNotIn("6.6.6.6", audit + host.console())

    def test_the_gates_limits_count_each_caller_behind_the_proxy_as_himself(self):
        host = self.start(MAX_LINES_PER_ADDRESS="1", HANDSHAKES_PER_ADDRESS="2")
        first = Caller(self.url, source="127.0.0.3", forwarded="198.51.100.7")
        first.expect("User-ID")
        again = Caller(self.url, source="127.0.0.3", forwarded="198.51.100.7")
        self.assertIn("address", again.refused())          # his second line, through the same proxy
        other = Caller(self.url, source="127.0.0.3", forwarded="198.51.100.8")
        other.expect("User-ID")                             # another caller behind it: a line of his own
        # Page fetches held open: two places for 198.51.100.7, the proxy itself past its own two.
        held = []
        try:
            for _ in range(2):
                s, answer = http_request(host.web_port, "GET / HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 198.51.100.7"
                                                        "\r\n\r\n", source="127.0.0.3")
                self.assertIn(b"200 OK", answer)
                held.append(s)
            s, answer = http_request(host.web_port, "GET / HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 198.51.100.7"
                                                    "\r\n\r\n", source="127.0.0.3")
            held.append(s)
            self.assertIn(b"503", answer)
            self.assertIn(b"Too many connections from your address", answer)
            s, answer = http_request(host.web_port, "GET / HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 198.51.100.9"
                                                    "\r\n\r\n", source="127.0.0.3")
            held.append(s)
            self.assertIn(b"200 OK", answer)
        finally:
            for s in held:
                s.close()


if __name__ == "__main__":
    unittest.main()
