#!/usr/bin/env python3
"""Writes the fuzz targets' first seeds into fuzz/corpus/<target>/ from the
demo's files, the plug-ins' message and descriptor files, and recorded
telnet, SSH, web and control-socket exchanges. Seeds are kept in the
repository; run this again only to remake them (scripts/fuzz then grows the
corpus, and `scripts/fuzz --merge` keeps what adds coverage)."""
import glob
import os
import struct

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
corpus = os.path.join(root, "fuzz", "corpus")


def seed(target, name, data):
    d = os.path.join(corpus, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def read(path, limit=6000):
    with open(os.path.join(root, path), "rb") as f:
        return f.read(limit)


texts = {os.path.basename(p): read(os.path.relpath(p, root), 3000) for p in sorted(glob.glob(os.path.join(root, "demo/files/*.TXT")))}
messages = sorted(glob.glob(os.path.join(root, "modules/*/*.[mM][cC][vV]")))
descriptors = sorted(glob.glob(os.path.join(root, "modules/*/*.[mM][dD][fF]")))

# FuzzedDataProvider takes strings from the front, numbers and flags from the
# back: a seed for it is [strings...] + [numbers, last first].
def fdp_string(s):
    return s.replace(b"\\", b"\\\\") + b"\\x"

for name, text in texts.items():
    seed("page_fuzz", name, b"\x50\x18\x00\x03\x03end\x04file\x01a" + text)
    seed("page_fuzz", "utf8-" + name, b"\x28\x0c\x02\x02\x03end\x04\xc3\xa9t\xc3\xa9" + text)
    seed("sanitize_fuzz", name, text[:800])
    seed("charset_fuzz", name, b"\x00\x04\x03\x07\x01\x05" + text[:800])
    seed("charset_fuzz", "cp437-" + name, b"\x01\x02\x09\x02" + text[:800])
    seed("ansi_fuzz", name, b"\x01\x03\x05\x02\x07" + text[:600])
    seed("layout_fuzz", name, b"\x28\xff\x00" + text[:800])
    seed("layout_fuzz", "narrow-" + name, b"\x0b\x02\x01" + text[:400])

seed("sanitize_fuzz", "controls", b"bell\x07 esc\x1b[31m del\x7f c1\x9b u+009b\xc2\x9b nbsp\xc2\xa0 line\nend\r\n")
seed("ansi_fuzz", "markup", b"\x01\x04\x01\x02\x03\x04{@red}red{@0} {@on-blue}{@WHITE}x{@reset} {@@} {@bogus} {@cls}")
seed("ansi_fuzz", "sequences", b"\x00\x05\x01\x01\x02\x03\x01\x1b[1;31mA\x1b]0;title\x07B\x1b(B\x1bOP\x9b2J\xc2\x9b0m\xc3\xa9\x1b7\x1b#8\x1bP1$r\x1b\\ok\x1b")
seed("layout_fuzz", "escapes", b"\x0a\x00\x00" + b"\x1b[1;31mred words\x1b[0m that wrap \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 at ten  \n  - a list entry that goes on and on\nprompt:   ")

for path in messages:
    data = read(os.path.relpath(path, root), 16384)
    seed("message_file_fuzz", os.path.basename(path), data)
    # Each message text, with arguments of matching and mismatching kinds.
    for i, line in enumerate(data.split(b"\n")):
        if b'"' in line and b"%" in line:
            text = line[line.index(b'"') + 1:line.rindex(b'"')]
            seed("message_format_fuzz", "%s-%d" % (os.path.basename(path), i), b"\x03\x00\x01\x02" + text)
seed("message_format_fuzz", "unsafe", b"\x02\x02\x00%s %d %n %*d %f %%")
seed("message_format_fuzz", "widths", b"\x04\x00\x01\x02\x00%-10s|%+5d|%#x|%05ld|%.3s|%c|%999d|%1000d")
for path in descriptors:
    seed("descriptor_fuzz", os.path.basename(path), read(os.path.relpath(path, root)))
for name in ("WGSERV.CFG", "CLASSES.CFG"):
    seed("config_files_fuzz", name, read("demo/" + name))

# The line editor: FuzzedDataProvider picks limit, hidden, cuts, mode from the back.
seed("line_editor_fuzz", "bytes", fdp_string(b"\x03\x01\x05") + b"hello\x08\x08p\r\n\x1b[Aup\x15gone\r\nw1 w2\x17\x17x\r\n\xc3\xa9\x7f!\n" + b"\x01\x00\x20")
seed("line_editor_fuzz", "keys", fdp_string(b"\x02") + bytes(range(0, 200, 3)) + b"\x00\x00\x08")

# Telnet: recorded client openings (raw mode: the last byte is odd).
openings = [
    b"\xff\xfd\x01\xff\xfd\x03\xff\xfb\x18\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"
    b"\xff\xfa\x18\x00XTERM-256COLOR\xff\xf0sysop\r\nsecret\r\n",
    b"\xff\xfb\x1f\xff\xfa\x1f\x00\xff\xff\x00\x30\xff\xf0\xff\xfb\x18\xff\xfa\x18\x00ANSI\xff\xf0\xff\xfc\x01NEW\r\x00",
    b"\xff\xfa\x18" + b"x" * 600 + b"\xff\xf0after\r\n",
    b"\xff\xf4\xff\xf6\xff\xf1text\xff\xff\xff\xfe\x01\r\n",
]
for i, o in enumerate(openings):
    seed("telnet_fuzz", "opening-%d" % i, fdp_string(b"\x05\x03") + o + b"\x01")
seed("telnet_fuzz", "made", bytes(range(256)) + b"\x00")

# SSH: pty requests as clients send them (term name, sizes from the back).
for i, (term, w, h) in enumerate([(b"xterm-256color", 80, 24), (b"vt100", 132, 43), (b"dumb", 0, 0), (b"screen\x1b[", 300, 1)]):
    seed("ssh_pty_fuzz", "pty-%d" % i, fdp_string(term) + struct.pack(">BIBIB", 0, h, 0, w, 1))

# The web terminal: frames as the page sends them.
seed("web_frames_fuzz", "session", fdp_string(b"resize 80 24") + fdp_string(b"sysop\r") + fdp_string(b"resize  100 30x") + b"\x02\x00\x02\x00\x40")
seed("web_frames_fuzz", "resizes", struct.pack(">HHBHHBHHB", 80, 24, 1, 1000, 1001, 1, 0, 5, 1) + b"\x50")

# The control socket: requests as the command line sends them.
for i, line in enumerate([b"who", b"user\tshow\tSYSOP", b"user\tset\tOLD%01ID\tclass=GUEST", b"kick\t%25\tnow"]):
    seed("control_fuzz", "request-%d" % i, line + b"\x00")

seed("account_merge_fuzz", "steps", bytes(range(1, 255, 7)) * 4)
