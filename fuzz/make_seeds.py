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
    seed("message_parser_fuzz", os.path.basename(path), data)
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

# Faults of every kind, so that the corpus alone reaches each refusal.
import re
settings_src = open(os.path.join(root, "host/core/config/config_files.cpp")).read()
keys = re.findall(r'\{"([A-Z_]+)", Kind::', settings_src)
values = ["", "x", "-1", "0", "1", "7", "300", "65536", "99999999999", "00-0F,20-27", "0F-00", "1,2,3,ZZ", "::1",
          "127.0.0.1,::ffff:10.0.0.1,bogus", "system", "offset", "direct", "board", "YYYY-MM-DD", "DD.MM.YY", "MM/DD/YYYY x",
          "files/area/", "/absolute", "../up", "a b", "12:61", "24:00", "03:30", "DEMO", "A-VERY-LONG-CLASS-NAME-INDEED", "!"]
for i, v in enumerate(values):
    seed("config_files_fuzz", "settings-%02d" % i, ("".join("%s=%s\n" % (k, v) for k in keys)).encode())
seed("config_files_fuzz", "dll-and-twice",
     b"DLL=\nDLL=A B\nDLL=KRVFV\ndll=krvfv\nPORT=1\nPORT=2\nUNKNOWN=1\n[SECTION]\njust words\n  # comment\n; comment\n"
     b"LINES=4\nCHANNELS=00-02\nIDLE_WARN_SECONDS=100\nIDLE_LIMIT_SECONDS=50\nLOGON_FAILURES_BEFORE_DELAY=5\n"
     b"LOGON_FAILURES_BEFORE_LOCKOUT=2\nOUTPUT_BUFFER=100\nLINE_OUTPUT_ROOM=99999\r\nKEY = value # trailing\r\n=x\n[]\n[ x ]\n")
seed("config_files_fuzz", "classes-faults",
     b"KEYS=x\n[DEMO]\nDESCRIPTION=" + b"d" * 45 + b"\nKEYS=A,b c,,!\nAUTO_SWITCH=NOWHERE\nFLAGS=1FF\nCREDITS=abc\n"
     b"CREDITS=5\nBOGUS=1\n[DEMO]\n[" + b"N" * 20 + b"]\nFLAGS=x\n[bad name]\n[USER]\nFLAGS=10\n[OK]\nAUTO_SWITCH=USER\nFLAGS=10\n"
     b"CREDITS=-5\nCREDITS=99999999999\n[]\n[EMPTY]\nDESCRIPTION=\nKEYS=\n")
seed("config_files_fuzz", "classes-good",
     b"[DEMO]\nDESCRIPTION=Visitors\nKEYS=\nAUTO_SWITCH=USER\nFLAGS=10\nCREDITS=0\n[USER]\nDESCRIPTION=Members\n"
     b"KEYS=NORMAL,CHAT\nFLAGS=00\nCREDITS=100\n[SYSOP]\nKEYS=SYSOP\n")

seed("message_parser_fuzz", "faults",
     b"# every kind of fault\n"
     b"1 A message = \"ok %s\"\n1 B message = \"number twice\"\n2 A message = \"name twice\"\n"
     b"x C message = \"no number\"\n99999 D message = \"too big\"\n-1 E message = \"negative\"\n"
     b"3 9NAME message = \"bad name\"\n4 F bogus = \"bad kind\"\n5 G message\n6 H message = unquoted\n"
     b"7 I message = \"unterminated\n8 J message = \"bad escape \\q \\x00 \\xZZ \\x4\"\n"
     b"9 K number \"help\" = 5\n10 L number 5..1 \"help\" = 3\n11 M number 0..10 = 5\n12 N number 0..10 \"help\" = 11\n"
     b"13 O number 0..10 \"help\" = x\n14 P long 0..99999999999999999999 \"h\" = 1\n15 Q hex 0..FG \"h\" = 1\n"
     b"16 R hex 0..FF \"h\" = 100\n17 S yesno \"h\" = maybe\n18 T text \"h\" = 5\n19 U message = \"%n %*d %f\"\n"
     b"20 V text = \"no help\"\n21 W message \"help\" \"two helps\" = \"x\"\n22 X message = \"a\" junk\n"
     b"   \"indented with no entry\"\n23 Y number 0..10 \"h\" = 5 extra\n24 Z yesno \"h\"\n25 AA long -5..5 \"h\" = -6\n"
     b"26 AB number -2147483649..0 \"h\" = 0\n27 AC hex 0..100000000 \"h\" = 0\n28 AD message = \"%1000d %.1000s %ls %lc %hd\"\n"
     b"29 AE message =\n30 AF message = \"\"\n   x\n33 AI message = \"%lc\"\n34 AJ message = \"%.2c\"\n31 AG message = \"ok\" # comment\n32 AH text \"h\" = \"" + b"\\x41" * 3 + b"\"\n")
seed("message_parser_fuzz", "all-kinds",
     b"# each kind, written every way it may be\n"
     b"1 M1 message = \"a\\n\\t\\r\\a\\\\\\\"\\x41 %s %-10s %+5d %#x %05ld %.3s %c %u %X %i %lu %%\"\n"
     b"2 M2 message \"with help\" =\n    \"first\\n\"\n    \"second\"\n\n    # a comment between\n"
     b"3 T1 text \"key\" = \"SYSOP\"\n4 N1 number 0..7200 \"secs\" = 600\n5 L1 long -9000000000..9000000000 \"big\" = -8000000000\n"
     b"6 H1 hex 0..FFFFFFFF \"chan\" = DEADBEEF\n7 Y1 yesno \"on\" = YES\n8 Y2 yesno \"off\" = No\n9 E1 message = \"\"\n"
     b"\r\n10 CR message = \"crlf\"\r\n32767 LAST message = \"last\"\n")
seed("descriptor_fuzz", "faults",
     b"[SECTION]\nwords alone\nNAME=\nNAME=Twice\nDESCRIPTION=a\nDESCRIPTION=b\nMENU=maybe\nMENU=yes\nMESSAGES=\n"
     b"MESSAGES=X.MCV\nHELP=\nHELP=again\nHELP_KEY=\nHELP_KEY=again\nUNKNOWN=1\n")
seed("descriptor_fuzz", "empty", b"# nothing but a comment\n")
seed("descriptor_fuzz", "full", b"NAME=Module\r\nDESCRIPTION=What it does\r\nMENU=no\r\nMESSAGES=X.MCV\r\nHELP=Use {KEY} wisely\r\nHELP_KEY=KEY\r\n")
seed("message_format_fuzz", "every-conversion",
     b"\x07\x00\x01\x02\x00\x01\x02\x00%ld %lu %lx %lX %li %c %5.2s %-+ #0d %l %lc %ls %h %hd %1234d %.1000s %0*d %-%")
seed("message_format_fuzz", "trailing-percent", b"\x01\x00value: %d and %")
seed("message_format_fuzz", "no-arguments", b"\x00no conversions at all, 100%% sure")

# Proxies' headers. The back of each seed picks the mode (even: raw header)
# and the trusted networks: [prefix, flip, shift, last, base] per network, then
# their count; 127.0.0.0/8 and fd00::/8 here.
trust = bytes([8, 0, 0, 0, 2, 8, 0, 0, 0, 3, 2, 0])
for i, header in enumerate([b"203.0.113.7", b"203.0.113.7, 10.0.0.2", b"[2001:db8::1]:443, 127.0.0.9:8080",
                            b"unknown, 198.51.100.1", b"::ffff:198.51.100.1,fd00::1", b"1.2.3.4\x00evil", b" , ",
                            b"[::1]x", b"1.2.3.4:99999999999999999999"]):
    seed("forwarded_fuzz", "header-%d" % i, fdp_string(b"127.0.0.1") + header + trust)
seed("forwarded_fuzz", "untrusted-peer", fdp_string(b"198.51.100.9") + b"10.0.0.1" + trust)
seed("forwarded_fuzz", "made", bytes(range(0, 256, 5)) + b"\x01")

# The plug-ins' list files: the first byte picks the parser.
for i, name in enumerate(["DOORS.CFG", "FILEAREAS.CFG", "FORUMS.CFG", "BULLETINS.CFG"]):
    seed("list_files_fuzz", name, bytes([i]) + read("demo/" + name))
seed("list_files_fuzz", "doors-faults", b"\x00KEY=x\n[]\n[A B]\n[DOOR]\nCOMMAND=rel\nFOLDER=../up\nWRITABLE=a,,/b\nKEY=toolongtoolongtoo\n"
     b"CREDITS=-1\nTIME_LIMIT=90s\nTIME_LIMIT=1441\nCALLERS=few\nCHARSET=latin1\nDROP_FILES=NONE,DOOR.SYS\nBOGUS=1\nno equals\n"
     b"[DOOR]\n[W]\nCOMMAND=/bin/true\nWRITABLE=x\n")
seed("list_files_fuzz", "areas-faults", b"\x01FOLDER=x\n[AREA]\n[AREA]\nFOLDER=/abs\nFOLDER=a/./b\nCOST=1e3\nCOST_PER=MB\n"
     b"LIST_KEY=a b\nDESCRIPTION=" + b"d" * 61 + b"\n[OK]\nFOLDER=files/ok\nCOST=1000000\nCOST_PER=100kb\n")
seed("list_files_fuzz", "forums-faults", b"\x02READ_KEY=x\nAREA=\nAREA=General\nAREA=general\nMIN_LENGTH=9\nMAX_LENGTH=3\n"
     b"MAX_LENGTH=99999\nMODERATOR_KEY=\nDESCRIPTION=" + b"d" * 61 + b"\n; note\nno equals\nAREA=" + b"n" * 25 + b"\n")
seed("list_files_fuzz", "bulletins-faults", b"\x03# c\n\nNEWS The news\nbad/name x\nNOTITLE\nCTRL a\x1bb\nLONG " + b"t" * 61 +
     b"\n" + b"".join(b"B%d Title %d\n" % (i, i) for i in range(101)))

# Art screens: the demo's, raw (even last byte) and with a record made (odd,
# then the record's fields from the back).
for p in sorted(glob.glob(os.path.join(root, "demo/screens/*")))[:6]:
    seed("screen_file_fuzz", os.path.basename(p), read(os.path.relpath(p, root), 4000) + b"\x00")
seed("screen_file_fuzz", "made-record", fdp_string(b"\x1b[1;31mART\x1b[5C\xdb\xb2\r\nline two\r") + b"tail" + bytes([1, 2, 0x50, 0, 1, 1, 1]))
seed("screen_file_fuzz", "binary-text", fdp_string(b"\x07\x0f" * 40) + bytes([0, 0, 0, 0, 40, 5, 1]))

for i, name in enumerate([b"report.txt", b"../../etc/passwd", b"..\\..\\boot.ini", b".hidden", b"FILES.BBS", b"files.bbs",
                          b"a name with\x1b[31m escapes\r\n", b"\xc3\xa9t\xc3\xa9.zip", b"x" * 100, b"....", b"dir/"]):
    seed("upload_name_fuzz", "name-%d" % i, name)
