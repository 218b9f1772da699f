"""A telnet caller of the tests' own that speaks binary both ways when the
host asks, and can join a program (rz, sz) to the call with every byte as
it is: what a caller's terminal program does for a ZMODEM transfer."""

import os
import select
import socket
import subprocess
import time

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY = 0


class TelnetLayer:
    """A telnet caller that speaks binary both ways when asked, and can
    join a program (rz, sz) to the call with every byte as it is."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.text = bytearray()   # what arrived, telnet commands taken out
        self.state = 0
        self.option_verb = 0
        self.binary = set()       # the options the host turned on: WILL from it, DO to it

    def _answer(self, verb, option):
        if option == BINARY:
            reply = {WILL: DO, DO: WILL, WONT: DONT, DONT: WONT}[verb]
        else:
            reply = {WILL: DONT, DO: WONT, WONT: DONT, DONT: WONT}[verb]
        self.sock.sendall(bytes([IAC, reply, option]))

    def decode(self, data):
        """The data bytes of what came, the commands answered; the runs of
        plain data between commands are copied whole."""
        out = bytearray()
        i, n = 0, len(data)
        while i < n:
            if self.state == 0:
                j = data.find(b"\xff", i)
                if j < 0:
                    out += data[i:]
                    break
                out += data[i:j]
                self.state, i = 1, j + 1
                continue
            b = data[i]
            i += 1
            if self.state == 1:
                if b == IAC:
                    out.append(IAC)
                    self.state = 0
                elif b in (WILL, WONT, DO, DONT):
                    self.option_verb = b
                    self.state = 2
                elif b == SB:
                    self.state = 3
                else:
                    self.state = 0
            elif self.state == 2:
                self._answer(self.option_verb, b)
                self.state = 0
            elif self.state == 3:
                if b == IAC:
                    self.state = 4
            else:
                self.state = 0 if b == SE else 3
        return bytes(out)

    def line(self, text):
        self.sock.sendall(text.encode() + b"\r\n")

    def expect(self, pattern, timeout=20):
        pattern = pattern.encode()
        end = time.time() + timeout
        while pattern not in self.text:
            if time.time() > end:
                raise AssertionError(f"{pattern!r} not received; got {bytes(self.text[-300:])!r}")
            r, _, _ = select.select([self.sock], [], [], 0.2)
            if r:
                data = self.sock.recv(65536)
                if not data:
                    raise AssertionError(f"closed before {pattern!r}; got {bytes(self.text[-300:])!r}")
                self.text += self.decode(data)
        i = self.text.find(pattern) + len(pattern)
        head = bytes(self.text[:i])
        del self.text[:i]
        return head.decode("latin-1")

    def join(self, argv, cwd, cut_after=None, timeout=60):
        """Runs argv with its input and output joined to the call until it
        exits; with `cut_after`, the call is cut once that many bytes came."""
        proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        received = 0
        if self.text:
            proc.stdin.write(bytes(self.text))
            proc.stdin.flush()
            self.text.clear()
        end = time.time() + timeout
        out_fd = proc.stdout.fileno()
        os.set_blocking(out_fd, False)
        while proc.poll() is None and time.time() < end:
            r, _, _ = select.select([self.sock, out_fd], [], [], 0.2)
            if self.sock in r:
                data = self.sock.recv(65536)
                if not data:
                    break
                received += len(data)
                try:
                    proc.stdin.write(self.decode(data))
                    proc.stdin.flush()
                except BrokenPipeError:
                    pass
                if cut_after is not None and received >= cut_after:
                    self.sock.close()
                    proc.kill()
                    proc.wait()
                    self._close(proc)
                    return received
            if out_fd in r:
                data = os.read(out_fd, 65536)
                if data:
                    self.sock.sendall(data.replace(b"\xff", b"\xff\xff"))
        # What the program said last still goes out.
        try:
            rest = os.read(out_fd, 65536)
            if rest:
                self.sock.sendall(rest.replace(b"\xff", b"\xff\xff"))
        except BlockingIOError:
            pass
        proc.wait(10)
        self._close(proc)
        return received

    @staticmethod
    def _close(proc):
        for f in (proc.stdin, proc.stdout):
            try:
                f.close()
            except BrokenPipeError:
                pass

    def close(self):
        self.sock.close()
