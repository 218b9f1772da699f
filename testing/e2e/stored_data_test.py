"""The data files of a real bbshost: private whatever the umask; held in a
transaction by the operator's sqlite3 shell while callers log on, sign up and
send feedback (no one is told he does not exist, nothing is lost, everything
goes through once the shell lets go); refused at start when damaged; and
backed up consistently while callers write."""

import os
import sqlite3
import stat
import subprocess
import threading
import time
import unittest

from bbsrun import PLUGIN_FILES, Host

NO_LIMITS = {"MAIL_PER_MINUTE": "10000", "MAIL_PER_DAY": "1000000", "MAILBOX_LIMIT": "1000000"}


def until_any(caller, patterns, timeout=15):
    """Reads until one of `patterns` has come; returns (pattern, text up to it)."""
    end = time.time() + timeout
    while time.time() < end:
        text = caller.text.decode("latin-1")
        found = [(text.find(p), p) for p in patterns if p in text]
        if found:
            at, p = min(found)
            head = text[: at + len(p)]
            del caller.text[: len(head.encode("latin-1"))]
            return p, head
        if not caller.read_some(0.2):
            break
    raise AssertionError(f"none of {patterns} received; got {bytes(caller.text[-400:])!r}")


class Holder:
    """The operator's sqlite3 shell holding a file in an exclusive transaction."""

    def __init__(self, path):
        self.proc = subprocess.Popen(["sqlite3", path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        self.proc.stdin.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if line.strip() != "held":
            raise AssertionError(f"sqlite3 could not hold {path}: {line}")

    def release(self):
        self.proc.stdin.write("ROLLBACK;\n.quit\n")
        self.proc.stdin.flush()
        self.proc.wait(10)


def send_feedback(caller, topic, text):
    """From the host's menu through Feedback; True when the mail was sent,
    False when Feedback kept it (the caller is then at its receipt question)."""
    caller.line("1")
    caller.expect("Your choice: ")
    caller.line("f")
    caller.expect("opic")
    caller.line(topic)
    time.sleep(0.05)
    caller.line(text)
    time.sleep(0.05)
    caller.line("/s")
    caller.expect("(Y/N)")
    caller.line("n")
    return answer_of_feedback(caller)


def answer_of_feedback(caller):
    p, _ = until_any(caller, ["has been sent", "could not be delivered"])
    if p == "has been sent":
        caller.expect("Your choice: ")
        return True
    caller.expect("X to give it up: ")
    return False


def mail_count(host):
    db = sqlite3.connect(f"file:{os.path.join(host.dir, 'BBSHOST.DB')}?mode=ro", uri=True, timeout=10)
    try:
        return db.execute("SELECT count(*) FROM mail").fetchone()[0]
    finally:
        db.close()


class StoredData(unittest.TestCase):
    def tearDown(self):
        for host in getattr(self, "hosts", []):
            host.cleanup()

    def host(self, **kw):
        h = Host(**kw)
        self.hosts = getattr(self, "hosts", []) + [h]
        return h

    def test_files_are_private_whatever_the_umask(self):
        harness = {n.lower() for n in os.listdir(PLUGIN_FILES)}  # copied by the test, not by bbshost
        for mask in (0o022, 0o000):
            host = self.host(dlls=("KRVFBK", "KRVDMCLN"), umask=mask)
            host.start()
            sysop = host.raw()
            sysop.log_on("Sysop", host.sysop_password)
            self.assertTrue(send_feedback(sysop, "Hello", "a mail"))
            stranger = host.raw()
            stranger.expect("User-ID")
            stranger.line("Nobody")  # an audit entry
            stranger.expect("User-ID")
            self.assertEqual(host.stop(), 0)
            r = host.run("cleanup")  # the clean-up, its report and the lock
            self.assertEqual(r.returncode, 0, r.stderr)

            self.assertEqual(stat.S_IMODE(os.stat(host.dir).st_mode), 0o700, f"umask {mask:03o}")
            seen = set()
            for root, dirs, files in os.walk(host.dir):
                # The doors' folders are read by the doors' own user (behind
                # the private BBS directory): open to read, never to write.
                door = os.path.relpath(root, host.dir).split(os.sep)[0] == "doors"
                for d in dirs:
                    mode = stat.S_IMODE(os.stat(os.path.join(root, d)).st_mode)
                    in_doors = door or (root == host.dir and d == "doors")
                    self.assertEqual(mode, 0o755 if in_doors else 0o700, d)
                for name in files:
                    if root == host.dir and name.lower() in harness:
                        continue
                    mode = stat.S_IMODE(os.stat(os.path.join(root, name)).st_mode)
                    if door:
                        self.assertIn(mode, (0o644, 0o755), f"{name} under umask {mask:03o}")
                        continue
                    self.assertEqual(mode, 0o600, f"{name} under umask {mask:03o}")
                    seen.add(name.upper())
            for name in ("BBSHOST.DB", "ACCBB.DAT", "AUDIT.TXT", "BBSHOST.LCK", "WGSERV.CFG"):
                self.assertIn(name, seen)

        # A file made readable by hand is named, with the chmod that mends it.
        accounts = os.path.join(host.dir, "ACCBB.DAT")
        os.chmod(accounts, 0o644)
        r = host.run("check")
        self.assertIn(f"chmod 600 {accounts}", r.stdout)
        host.start()
        host.wait_console(f"warning: {accounts}: readable by other users")

    def test_a_held_file_makes_callers_wait_and_loses_nothing(self):
        host = self.host(dlls=("KRVFBK",), settings=NO_LIMITS)
        r = host.run("user", "add", "Member", "USER", stdin="memberpw\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        host.start()
        writer = host.raw()
        writer.log_on("Sysop", host.sysop_password)
        sent = 0
        for n, name in enumerate(("ACCBB.DAT", "BBSHOST.DB")):
            holder = Holder(os.path.join(host.dir, name))
            try:
                # A log-on: never "no such user", never "wrong password".
                caller = host.raw()
                caller.expect("User-ID")
                caller.line("Member")
                at, head = until_any(caller, ["Password: ", "User-ID"])
                if at == "Password: ":
                    caller.line("memberpw")
                    at, head = until_any(caller, ["Your choice: ", "Password: ", "User-ID"])
                self.assertIn("busy", head, name)
                self.assertNotIn("no user", head, name)
                self.assertNotIn("Wrong password", head, name)
                self.assertNotIn("Welcome", head, name)

                # A sign-up: the user-ID is neither free nor taken, or the
                # account is not made yet.
                newcomer = host.raw()
                newcomer.expect("User-ID")
                newcomer.line("NEW")
                newcomer.expect("Choose a user-ID")
                newcomer.line(f"Newcomer {n}")
                p, head = until_any(newcomer, ["Choose a password", "Choose a user-ID: ", "taken"])
                if p == "Choose a password":
                    newcomer.line("pass1")
                    newcomer.expect("again")
                    newcomer.line("pass1")
                    p, head = until_any(newcomer, ["Your choice: ", "Choose a password: ", "could not be made"])
                    self.assertEqual(p, "Choose a password: ", head)
                self.assertIn("busy", head, name)

                # Feedback: kept when its mail cannot be stored.
                delivered = send_feedback(writer, f"While {name} is held", "kept")
                self.assertEqual(delivered, name != "BBSHOST.DB", name)  # the mail lives in BBSHOST.DB
            finally:
                holder.release()

            # Released: everything goes through.
            if at == "User-ID":
                caller.line("Member")
                caller.expect("Password: ")
            caller.line("memberpw")
            caller.expect("Your choice: ")
            caller.line("G")
            if p == "Choose a user-ID: ":
                newcomer.line(f"Newcomer {n}")
                newcomer.expect("Choose a password")
            newcomer.line("pass2")
            newcomer.expect("again")
            newcomer.line("pass2")
            newcomer.expect("Your choice: ")
            if not delivered:
                writer.line("n")
                self.assertTrue(answer_of_feedback(writer))
            sent += 1
        self.assertEqual(mail_count(host), sent)
        r = host.run("user", "list")
        for n in range(2):
            self.assertIn(f"Newcomer {n}", r.stdout)
        self.assertIn("DATA FILE BUSY", host.audit())

    def test_damaged_files_are_refused_at_start_with_what_to_do(self):
        host = self.host(dlls=())
        accounts = os.path.join(host.dir, "ACCBB.DAT")
        with open(accounts, "r+b") as f:
            f.truncate(0)
        r = subprocess.run([host.bbshost, "-d", host.dir, "serve"], capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 1)
        self.assertIn("ACCBB.DAT", r.stderr)
        self.assertIn("restore it from a backup", r.stderr.lower())
        self.assertEqual(os.path.getsize(accounts), 0)  # left as it was
        r = host.run("repair")  # the operator goes on with it empty
        self.assertEqual(r.returncode, 0, r.stderr)
        # The lost Sysop's password is set aside: no newcomer inherits it.
        self.assertIn("set aside, no account holds it: Sysop: password", r.stdout)
        host.start()

    def test_a_damaged_host_file_stops_start_up_with_its_message_and_status(self):
        host = self.host(dlls=())
        path = os.path.join(host.dir, "BBSHOST.DB")
        size = os.path.getsize(path)
        with open(path, "r+b") as f:
            f.seek(100)
            f.write(b"\xff" * (size - 100))
        r = subprocess.run([host.bbshost, "-d", host.dir, "serve"], capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("BBSHOST.DB", r.stderr)
        self.assertNotIn("terminate", r.stderr)

    def test_a_backup_while_callers_write_holds_every_committed_mail(self):
        host = self.host(dlls=("KRVFBK",), settings=NO_LIMITS)
        host.start()
        writer = host.raw()
        writer.log_on("Sysop", host.sysop_password)
        outcome = {"sent": 0, "kept": 0}
        stop = threading.Event()

        def write_mail():
            while not stop.is_set() and outcome["sent"] < 400:
                sent = send_feedback(writer, f"Mail {outcome['sent']}", "x" * 200)
                while not sent:  # a file held a moment too long: the kept text is sent again
                    outcome["kept"] += 1
                    writer.line("n")
                    sent = answer_of_feedback(writer)
                outcome["sent"] += 1

        thread = threading.Thread(target=write_mail)
        thread.start()
        try:
            while mail_count(host) < 20:
                time.sleep(0.05)
            committed = mail_count(host)
            backup = os.path.join(host.root, "backup")
            r = host.run("backup", backup)
            self.assertEqual(r.returncode, 0, r.stderr)
            time.sleep(0.5)  # writes go on after it
        finally:
            stop.set()
            thread.join(60)
        copy = sqlite3.connect(os.path.join(backup, "BBSHOST.DB"))
        self.assertEqual(copy.execute("PRAGMA integrity_check").fetchone()[0], "ok")
        copied = copy.execute("SELECT count(*), max(id) FROM mail").fetchone()
        copy.close()
        self.assertGreaterEqual(copied[0], committed)
        self.assertEqual(copied[0], copied[1])  # no mail is missing before the last one copied
        self.assertLess(copied[0], mail_count(host))  # and the board was written while it ran
        accounts = sqlite3.connect(os.path.join(backup, "ACCBB.DAT"))
        self.assertEqual(accounts.execute("PRAGMA integrity_check").fetchone()[0], "ok")
        accounts.close()
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(backup, "BBSHOST.DB")).st_mode), 0o600)
        print(f"mails sent {outcome['sent']}, kept and tried again {outcome['kept']}, "
              f"committed before the backup {committed}, in the backup {copied[0]}")

    def test_a_backup_holds_the_whole_board_and_a_restore_serves_it_as_it_was(self):
        host = self.host(dlls=("KRVFBK",))
        self.assertEqual(host.run("user", "add", "Alice", "USER", stdin="alicepw1\n").returncode, 0)
        edited = os.path.join(host.dir, "KRVFBK.MCV")
        if not os.path.exists(edited):
            edited = os.path.join(host.dir, "krvfbk.mcv")
        with open(edited, "a") as f:
            f.write("# the sysop's own edit\n")
        os.makedirs(os.path.join(host.dir, "files", "deep"), exist_ok=True)
        with open(os.path.join(host.dir, "files", "deep", "MINE.TXT"), "w") as f:
            f.write("kept\n")
        os.symlink("/etc/passwd", os.path.join(host.dir, "files", "LEAK.TXT"))
        with open(os.path.join(host.dir, "FORUMS.CFG"), "w") as f:   # a plug-in's own list is configuration too
            f.write("[General]\n")

        plain = os.path.join(host.root, "plain")
        r = host.run("backup", plain)
        self.assertEqual(r.returncode, 0, r.stderr)
        taken = set(os.listdir(plain))
        for name in ("BBSHOST.DB", "ACCBB.DAT", "WGSERV.CFG", "CLASSES.CFG", "FORUMS.CFG", "ssh_host_ed25519_key",
                     os.path.basename(edited)):
            self.assertIn(name, taken)
        self.assertNotIn("files", taken)  # the files area only when asked for
        self.assertEqual(sorted(os.listdir(os.path.join(plain, "screens"))),
                         sorted(os.listdir(os.path.join(host.dir, "screens"))))  # the screens always
        self.assertFalse([n for n in taken if n.endswith(".part") or n.endswith(("-wal", "-journal", ".LCK"))])

        whole = os.path.join(host.root, "whole")
        r = host.run("backup", "--files", whole)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("links and special files left out", r.stdout)
        self.assertFalse(os.path.lexists(os.path.join(whole, "files", "LEAK.TXT")))
        r = host.run("backup", "--files", os.path.join(host.dir, "files", "copy"))
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("files area", r.stderr)

        # The restore, as docs/backup.md tells it: the copy is the board.
        restored = os.path.join(host.root, "restored")
        os.rename(whole, restored)
        for name in ("WGSERV.CFG", "ssh_host_ed25519_key", os.path.basename(edited),
                     os.path.join("files", "deep", "MINE.TXT")):
            with open(os.path.join(host.dir, name), "rb") as a, open(os.path.join(restored, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(restored, "ssh_host_ed25519_key")).st_mode), 0o600)
        r = subprocess.run([host.bbshost, "-d", restored, "check"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = subprocess.run([host.bbshost, "-d", restored, "user", "show", "Alice"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("USER", r.stdout)


if __name__ == "__main__":
    unittest.main()
