"""A real bbshost on a temporary BBS directory, and callers that reach it
over TCP: Debian's telnet client driven by pexpect, or a raw socket that
speaks just enough telnet to read the text."""

import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import pexpect

BIN = os.environ.get("BBS_BIN_DIR", "")
PLUGIN_FILES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "plugin")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Host:
    """bbshost serving a fresh BBS made with `bbshost init`."""

    def __init__(self, dlls=("KRVTSTA",), settings=None, options=None, umask=None):
        self.bbshost = os.path.join(BIN, "bbshost")
        # The umask bbshost runs under (init, serve and the operator's
        # commands); None: the test's own.
        self.preexec = (lambda: os.umask(umask)) if umask is not None else None
        self.root = tempfile.mkdtemp(prefix="bbs-e2e-")
        self.dir = os.path.join(self.root, "bbs")
        out = subprocess.run([self.bbshost, "init", self.dir], capture_output=True, text=True,
                             stdin=subprocess.DEVNULL, check=True, preexec_fn=self.preexec).stdout
        self.sysop_password = re.search(r"password (\S+)", out).group(1)
        for name in os.listdir(PLUGIN_FILES):  # the test plug-in's message and descriptor files
            if name.lower().endswith((".mcv", ".mdf")):
                shutil.copy(os.path.join(PLUGIN_FILES, name), self.dir)
        self.port = free_port()
        wanted = {"PORT": str(self.port), "SSH_PORT": "0", "WEB_PORT": "0", "LINES": "8", "IDLE_WARN_SECONDS": "0", "IDLE_LIMIT_SECONDS": "0",
                  # Every caller of a test comes from loopback: the gate's
                  # per-address limits are off unless a test sets them.
                  # The demo's exemption of loopback goes too, so that a
                  # test that sets a limit meets it.
                  "MAX_LINES_PER_ADDRESS": "0", "CALLS_PER_MINUTE": "0", "SIGN_UPS_PER_HOUR": "0", "EXEMPT_ADDRESSES": "",
                  "LOGON_FAILURE_DELAY_SECONDS": "0", "LOGON_FAILURES_BEFORE_LOCKOUT": "0",
                  "BOARD_SIGN_UPS_PER_HOUR": "0", "LOGON_TRIES_PER_USER_ID_DAY": "0"}
        wanted.update(settings or {})
        self.ssh_port = int(wanted["SSH_PORT"])
        self.web_port = int(wanted["WEB_PORT"])
        lines = []
        with open(os.path.join(self.dir, "WGSERV.CFG")) as f:
            for line in f:
                key = line.split("=", 1)[0].strip().upper()
                if key == "DLL" or key in wanted:
                    continue
                lines.append(line)
        lines += [f"DLL={d}\n" for d in dlls]
        lines += [f"{k}={v}\n" for k, v in wanted.items()]
        with open(os.path.join(self.dir, "WGSERV.CFG"), "w") as f:
            f.writelines(lines)
        for name, values in (options or {}).items():
            self.set_options(name, values)
        self.proc = None
        self.callers = []
        self.log_path = os.path.join(self.root, "console.txt")

    def set_options(self, file_name, values):
        path = os.path.join(self.dir, file_name)
        with open(path) as f:
            text = f.readlines()
        for i, line in enumerate(text):
            m = re.match(r"(\d+)\s", line)
            if m and int(m.group(1)) in values:
                text[i] = line.split("=", 1)[0].rstrip() + " = " + values[int(m.group(1))] + "\n"
        with open(path, "w") as f:
            f.writelines(text)

    def start(self):
        self.log_file = open(self.log_path, "w")
        self.proc = subprocess.Popen([self.bbshost, "-d", self.dir, "serve"], stdout=self.log_file,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, preexec_fn=self.preexec)
        self.wait_console("Listening on", 30)
        return self

    def console(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def wait_console(self, text, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            if text in self.console():
                return
            if self.proc.poll() is not None:
                raise AssertionError(f"bbshost exited ({self.proc.returncode}):\n{self.console()}")
            time.sleep(0.05)
        raise AssertionError(f"{text!r} not on the console within {timeout} s:\n{self.console()}")

    def audit(self):
        path = os.path.join(self.dir, "AUDIT.TXT")
        if not os.path.exists(path):
            return ""
        with open(path, errors="replace") as f:
            return f.read()

    def rss_kb(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self, sig=signal.SIGTERM, timeout=30):
        """Stops the host; returns its exit status."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                raise AssertionError("bbshost did not stop within %d s:\n%s" % (timeout, self.console()))
        self.log_file.close()
        return self.proc.returncode

    def run(self, *args, stdin=None):
        """An operator's command on this BBS directory."""
        return subprocess.run([self.bbshost, "-d", self.dir, *args], capture_output=True, text=True,
                              input=stdin, preexec_fn=self.preexec)

    def telnet(self, timeout=10, rows=24, columns=80, term=None):
        """Debian's telnet client on the host's port, in a window of the given size;
        `term`: the terminal type it reports (TERM), else the test's own."""
        env = dict(os.environ, TERM=term) if term else None
        child = pexpect.spawn("telnet", ["127.0.0.1", str(self.port)], encoding="latin-1", timeout=timeout,
                              dimensions=(rows, columns), env=env)
        child.expect("User-ID")
        return child

    def ssh(self, timeout=10, rows=24, columns=80, user="caller", wait_for="User-ID", password=None):
        """Debian's OpenSSH client on the host's SSH port (SSH_PORT must be
        set), in a window of the given size; the host key is taken on first
        sight into a known-hosts file of the test's own. With `password`,
        the client's own password prompt is answered with it (SSH_LOGIN=
        direct asks for one)."""
        auth = (["-o", "BatchMode=yes"] if password is None else
                ["-o", "PreferredAuthentications=password", "-o", "PubkeyAuthentication=no",
                 "-o", "NumberOfPasswordPrompts=1"])
        args = ["-tt", "-F", "/dev/null", "-o", "StrictHostKeyChecking=no",
                "-o", "UserKnownHostsFile=" + os.path.join(self.root, "known_hosts"),
                "-o", "LogLevel=ERROR", *auth, "-p", str(self.ssh_port), user + "@127.0.0.1"]
        child = pexpect.spawn("ssh", args, encoding="latin-1", timeout=timeout, dimensions=(rows, columns))
        if password is not None:
            child.expect("password: ")
            child.sendline(password)
        if wait_for:
            child.expect(wait_for)
        return child

    def raw(self, source=None):
        """A raw caller; `source` binds it to a loopback address such as
        127.0.0.2, to play a caller from another address."""
        c = RawCaller(self.port, source=source)
        self.callers.append(c)
        return c

    def cleanup(self):
        for c in self.callers:
            c.close()
        if self.alive():
            self.stop(signal.SIGKILL)
        shutil.rmtree(self.root, ignore_errors=True)


IAC, SB, SE = 255, 250, 240


class RawCaller:
    """A bare TCP caller: sends bytes as they are, answers no negotiation,
    and keeps the text it receives with the telnet commands taken out."""

    def __init__(self, port, timeout=10, source=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                             source_address=(source, 0) if source else None)
        self.text = bytearray()
        self.raw = bytearray()
        self.closed = False
        self._state = 0

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("latin-1")
        self.sock.sendall(data)

    def line(self, text):
        self.send(text + "\r\n")

    def _take(self, data):
        self.raw += data
        for b in data:
            s = self._state
            if s == 0:
                if b == IAC:
                    self._state = 1
                else:
                    self.text.append(b)
            elif s == 1:  # after IAC
                if b == IAC:
                    self.text.append(b)
                    self._state = 0
                elif b == SB:
                    self._state = 3
                elif b in (251, 252, 253, 254):
                    self._state = 2
                else:
                    self._state = 0
            elif s == 2:  # the option of WILL/WONT/DO/DONT
                self._state = 0
            elif s == 3:  # inside SB
                if b == IAC:
                    self._state = 4
            elif s == 4:
                self._state = 0 if b == SE else 3

    def read_some(self, timeout=0.2):
        if self.closed:
            return False
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if not ready:
            return True
        try:
            data = self.sock.recv(65536)
        except (ConnectionResetError, TimeoutError):
            data = b""
        if not data:
            self.closed = True
            self.close()
            return False
        self._take(data)
        return True

    def expect(self, pattern, timeout=10):
        """Waits until `pattern` (bytes or str) is in the text; returns the
        text up to and including it, and keeps what follows."""
        if isinstance(pattern, str):
            pattern = pattern.encode("latin-1")
        end = time.time() + timeout
        while True:
            i = self.text.find(pattern)
            if i >= 0:
                head = bytes(self.text[: i + len(pattern)])
                del self.text[: i + len(pattern)]
                return head.decode("latin-1")
            remaining = end - time.time()
            if remaining <= 0 or not self.read_some(min(0.2, remaining)):
                if self.text.find(pattern) < 0:
                    raise AssertionError(f"{pattern!r} not received; got {bytes(self.text[-400:])!r}"
                                         + (" (connection closed)" if self.closed else ""))

    def wait_closed(self, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            if not self.read_some(0.2):
                return True
        return False

    def sign_up(self, user_id, password):
        self.expect("User-ID")
        self.line("NEW")
        self.expect("Choose a user-ID")
        self.line(user_id)
        self.expect("Choose a password")
        self.line(password)
        self.expect("again")
        self.line(password)
        self.expect("Your choice: ")

    def log_on(self, user_id, password):
        self.expect("User-ID")
        self.line(user_id)
        self.expect("Password: ")
        self.line(password)
        self.expect("Your choice: ")

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass
