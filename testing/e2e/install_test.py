"""The installed tree: `cmake --install` into a temporary prefix, then that
bbshost makes a BBS from the installed demo template, loads every plug-in
from the installed plug-in folder, tells systemd (a notify socket of the
test's own) when it is ready and when it stops, and serves a call."""

import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest

import bbsrun

BUILD = os.path.dirname(os.path.abspath(bbsrun.BIN))


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="bbs-install-")
        r = subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], capture_output=True, text=True)
        if r.returncode != 0:
            shutil.rmtree(cls.prefix, ignore_errors=True)
            raise AssertionError("cmake --install failed:\n" + r.stdout + r.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_the_tree_holds_the_programs_plug_ins_template_and_unit(self):
        for program in ("bin/bbshost", "bin/KRVTOP"):
            self.assertTrue(os.access(self.path(program), os.X_OK), program)
        self.assertTrue(os.path.isfile(self.path("lib", "libbbshost_core.so")))
        demo = self.path("share", "bbshost", "demo")
        with open(os.path.join(demo, "WGSERV.CFG")) as f:
            dlls = re.findall(r"^DLL=(\S+)", f.read(), re.M)
        self.assertEqual(len(dlls), 16)  # the twelve, the Forums, the File Areas, the Doors and the Lobby
        self.assertIn("KRVFILES", dlls)
        self.assertIn("KRVLOBBY", dlls)
        self.assertIn("KRVDOORS", dlls)
        plugins = os.listdir(self.path("lib", "bbshost"))
        for dll in dlls:
            self.assertIn(dll + ".so", plugins)
        self.assertNotIn("KRVTSTA.so", plugins)            # the test plug-ins stay in the build
        self.assertIn("KRVFBK.MCV", os.listdir(demo))
        self.assertTrue(os.path.isfile(os.path.join(demo, "files", "NEWS.TXT")))
        self.assertTrue(os.path.isfile(os.path.join(demo, "FILEAREAS.CFG")))
        self.assertTrue(os.path.isfile(os.path.join(demo, "BULLETINS.CFG")))
        self.assertTrue(os.path.isfile(os.path.join(demo, "areas", "general", "FILES.BBS")))
        with open(self.path("lib", "systemd", "system", "bbshost.service")) as f:
            unit = f.read()
        self.assertIn("Type=notify", unit)
        # The unit names the bbshost of the prefix given to the install, and
        # documentation that is there.
        self.assertIn(f"ExecStart={self.prefix}/bin/bbshost -d /var/lib/bbs serve\n", unit)
        docs = re.search(r"^Documentation=file://(\S+)$", unit, re.M).group(1)
        self.assertTrue(docs.startswith(self.prefix) and os.path.isfile(docs), docs)
        verify = subprocess.run(["systemd-analyze", "verify", self.path("lib", "systemd", "system", "bbshost.service")],
                                capture_output=True, text=True)
        self.assertNotIn("bbshost", verify.stderr.replace("bbshost.service", ""), verify.stderr)
        self.assertIn("User=bbs", unit)
        # The programs find the host core through their RPATH, not the build tree's.
        for program in ("bin/bbshost", "lib/bbshost/KRVFBK.so"):
            out = subprocess.run(["readelf", "-d", self.path(program)], capture_output=True, text=True).stdout
            self.assertRegex(out, r"R(UN)?PATH.*\[\$ORIGIN/", program)
            self.assertNotIn(BUILD, out, program)

    def test_the_installed_host_serves_a_call_and_notifies(self):
        bbsrun.BIN = self.path("bin")
        notify_dir = tempfile.mkdtemp(prefix="bbs-notify-")
        notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        notify.bind(os.path.join(notify_dir, "notify"))
        notify.settimeout(30)
        host = None
        try:
            with open(self.path("share", "bbshost", "demo", "WGSERV.CFG")) as f:
                dlls = re.findall(r"^DLL=(\S+)", f.read(), re.M)
            host = bbsrun.Host(dlls=dlls)
            self.assertTrue(os.path.isfile(os.path.join(host.dir, "krvghost.mcv")))   # from the template
            check = host.run("check")
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
            os.environ["NOTIFY_SOCKET"] = notify.getsockname()
            try:
                host.start()
            finally:
                del os.environ["NOTIFY_SOCKET"]
            self.assertIn(b"READY=1", notify.recv(4096))
            console = host.console()
            for dll in dlls:
                self.assertRegex(console, dll + r"\b")
            self.assertNotIn("skipped", console)

            caller = host.raw()
            caller.sign_up("Visitor", "visitorpw")
            caller.line("feedback")
            caller.expect("Your choice: ")
            caller.line("X")
            caller.expect("Your choice: ")
            self.assertEqual(host.stop(signal.SIGTERM), 0)
            self.assertIn(b"STOPPING=1", notify.recv(4096))
        finally:
            bbsrun.BIN = os.path.join(BUILD, "bin")
            notify.close()
            shutil.rmtree(notify_dir, ignore_errors=True)
            if host is not None:
                host.cleanup()


if __name__ == "__main__":
    unittest.main()
