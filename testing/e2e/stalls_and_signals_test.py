"""A caller who stops reading, and the signals an operator's system sends,
against a real bbshost: the non-reader is dropped at the stall limit even
when everything sent to him sits in the kernel's buffers; SIGHUP leaves the
board serving; AUDIT.TXT renamed while serving is made anew; a second
SIGTERM during the shutdown stops the host at once."""

import os
import signal
import socket
import time
import unittest

from bbsrun import Host


class SlowReader(unittest.TestCase):
    def setUp(self):
        self.host = Host(settings={"LINES": "1", "OUTPUT_STALL_SECONDS": "2"}).start()

    def tearDown(self):
        self.host.cleanup()

    def test_a_caller_who_stops_reading_is_dropped_at_the_stall_limit(self):
        sock = socket.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.connect(("127.0.0.1", self.host.port))
        try:
            # About 45 kB of prompts: far less than the host's send buffer
            # takes, far more than his receive window holds. None is read.
            sock.sendall(b"\r\n" * 1500)
            sent = time.time()
            self.host.wait_console("line 0: call ended: stalled: output not taken for 2 s", 10)
            waited = time.time() - sent
            self.assertGreaterEqual(waited, 1.5)
            self.assertLess(waited, 6.0)
            caller = self.host.raw()                 # the one line is free again
            caller.expect("User-ID")
        finally:
            sock.close()


class Signals(unittest.TestCase):
    def setUp(self):
        self.host = Host(settings={"OUTPUT_STALL_SECONDS": "60"}, options={"krvtsta.mcv": {3: "0"}}).start()

    def tearDown(self):
        self.host.cleanup()

    def audit_path(self, name="AUDIT.TXT"):
        return os.path.join(self.host.dir, name)

    def test_sighup_is_logged_and_the_board_serves_on_with_a_rotated_audit_trail(self):
        caller = self.host.raw()
        caller.log_on("Sysop", self.host.sysop_password)
        os.rename(self.audit_path(), self.audit_path("AUDIT.1"))   # the operator rotates the trail
        self.host.proc.send_signal(signal.SIGHUP)
        self.host.wait_console("signal SIGHUP: ignored")
        caller.line("testa after hangup")
        caller.expect("The command had 3 words.")
        other = self.host.raw()
        other.sign_up("Newcomer", "newcomerpw")
        self.assertTrue(self.host.alive())
        with open(self.audit_path(), "rb") as f:
            fresh = f.read()
        with open(self.audit_path("AUDIT.1"), "rb") as f:
            rotated = f.read()
        self.assertIn(b"NEW USER\n                   User-ID: Newcomer from 127.0.0.1\n", fresh)
        self.assertNotIn(b"Newcomer", rotated)
        # Each call's end names its reason on the console.
        other.line("G")
        self.host.wait_console("call ended: logged off")
        hanging = self.host.raw()
        hanging.expect("User-ID")
        hanging.close()
        self.host.wait_console("call ended: hung up by the caller")
        self.assertEqual(self.host.stop(), 0)                   # SIGTERM still shuts down in order
        self.assertIn("signal SIGTERM: shutting down", self.host.console())
        self.assertIn("call ended: shutdown", self.host.console())
        self.assertIn(b"TEST SHUTDOWN", open(self.audit_path(), "rb").read())

    def test_a_second_sigterm_during_the_shutdown_stops_the_host_at_once(self):
        # A caller who takes nothing of endless output holds the shutdown
        # for its farewell (the host waits up to 2 s for it).
        keeper = self.host.raw()
        keeper.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        keeper.log_on("Sysop", self.host.sysop_password)
        keeper.line("testa poll 1000000")
        time.sleep(1.0)
        start = time.time()
        self.host.proc.send_signal(signal.SIGTERM)
        self.host.wait_console("signal SIGTERM: shutting down")
        time.sleep(0.3)
        self.assertIsNone(self.host.proc.poll(), "the first signal alone ends the host only after the wait")
        self.host.proc.send_signal(signal.SIGTERM)
        self.host.proc.wait(5)
        self.assertLess(time.time() - start, 1.5)
        self.assertEqual(self.host.proc.returncode, 1)
        self.assertIn("second signal during the shutdown: stopping at once", self.host.console())


if __name__ == "__main__":
    unittest.main()
