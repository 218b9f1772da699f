/*
 * Unit tests for the WGSERV.CFG and CLASSES.CFG parsers. Each test gives text to parse_host_config
 * or parse_classes, or a path to load_host_config, then checks the fields that result and the
 * exact fault strings. Faults are compared as whole strings, so rewording a message in the parser
 * means changing the expected text here. The host tests cover the defaults of an empty file, the
 * reading of each setting, every fault with its file, line and allowed range, and the table that
 * host_settings returns. The class tests cover file order, faults, and an AUTO_SWITCH that names a
 * later class.
 */
#include "config/config_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace {

using bbs::ClockMode;

// Returns count consecutive integers starting at first, so iota(0x20, 8) gives 0x20 through 0x27.
// The tests use it to build expected channel lists.
std::vector<int> iota(int first, int count) {
    std::vector<int> v(static_cast<size_t>(count));
    std::iota(v.begin(), v.end(), first);
    return v;
}

// With no text at all, no fault is raised and each field keeps its default. Channels default to
// one per line, 0 through 15 for the 16 default lines.
TEST(HostConfig, EmptyFileGivesTheDefaults) {
    bbs::HostConfig c = bbs::parse_host_config("WGSERV.CFG", "");
    EXPECT_EQ(c.errors, std::vector<std::string>{});
    EXPECT_TRUE(c.dlls.empty());
    EXPECT_EQ(c.address, "127.0.0.1");
    EXPECT_EQ(c.port, 2323);
    EXPECT_EQ(c.lines, 16);
    EXPECT_EQ(c.channels, iota(0, 16));
    // Cleanup time is kept as minutes after midnight, so 180 stands for 03:00; the next test reads
    // 4:30 as 270.
    EXPECT_EQ(c.cleanup_minutes, 3 * 60);
    EXPECT_EQ(c.clock_mode, ClockMode::offset);
    EXPECT_FALSE(c.ssh_login_direct);
    EXPECT_EQ(c.idle_warn_seconds, 600);
    EXPECT_EQ(c.idle_limit_seconds, 900);
    EXPECT_EQ(c.output_buffer, 8192);
    EXPECT_EQ(c.line_output_room, 16384);
    EXPECT_EQ(c.new_user_class, "DEMO");
    // The sample key is empty unless set; the settings-table test relies on SAMPLE_KEY= reading
    // without fault.
    EXPECT_EQ(c.sample_key, "");
    EXPECT_EQ(c.input_limit, 255);
    EXPECT_EQ(c.logon_timeout_seconds, 120);
    EXPECT_EQ(c.max_lines_per_address, 3);
    EXPECT_EQ(c.logon_failures_before_lockout, 10);
    EXPECT_TRUE(c.exempt_addresses.empty());
    EXPECT_EQ(c.hash_threads, 2);
    EXPECT_EQ(c.files_area, "files");
    EXPECT_EQ(c.date_format, "YYYY-MM-DD");
}

// Exercises the reader's tolerance: CR LF endings, blanks around keys and values, whole-line
// comments starting with ; or #, a ; comment after a value, keys in any case, and a file whose
// last line has no newline.
TEST(HostConfig, ReadsDllLinesInOrderAndEverySetting) {
    bbs::HostConfig c = bbs::parse_host_config("WGSERV.CFG",
                                               "; written by hand\r\n"
                                               "DLL=KRVFV\r\n"
                                               "  DLL = krvcalbk  \r\n"
                                               "# a comment\r\n"
                                               "\r\n"
                                               "dll=KRVGHOST ; clears ghosts\r\n"
                                               "ADDRESS=::1\r\n"
                                               "port=4000\r\n"
                                               "LINES=24\r\n"
                                               "CHANNELS=00-0F, 20-27\r\n"
                                               "CLEANUP_TIME=4:30\r\n"
                                               "CLOCK_MODE=System\r\n"
                                               "SSH_LOGIN=Direct\r\n"
                                               "IDLE_WARN_SECONDS=0\r\n"
                                               "IDLE_LIMIT_SECONDS=60\r\n"
                                               "OUTPUT_BUFFER=4096\r\n"
                                               "LINE_OUTPUT_ROOM=4096\r\n"
                                               "NEW_USER_CLASS=VISITOR\r\n"
                                               "SAMPLE_KEY=FREEBIE\r\n"
                                               "INPUT_LIMIT=80\r\n"
                                               "EXEMPT_ADDRESSES= 10.1.2.3 , ::FFFF:192.0.2.7,2001:DB8::1\r\n"
                                               "TRUSTED_PROXIES=10.1.2.77/24, 192.0.2.9,FD00::1/8\r\n"
                                               "WEB_TLS_CERT=tls/board.pem\r\n"
                                               "WEB_TLS_KEY=/etc/board/key.pem\r\n"
                                               "LOGON_FAILURES_BEFORE_LOCKOUT=0\r\n"
                                               "HASH_THREADS=0\r\n"
                                               "FILES_AREA=texts/public/\r\n"
                                               "DATE_FORMAT=DD.MM.YYYY");
    EXPECT_EQ(c.errors, std::vector<std::string>{});
    ASSERT_EQ(c.dlls.size(), 3u);
    EXPECT_EQ(c.dlls[0].name, "KRVFV");
    EXPECT_EQ(c.dlls[1].name, "krvcalbk");
    EXPECT_EQ(c.dlls[2].name, "KRVGHOST");
    // KRVGHOST stands on the sixth line of the text, because the comment line and the blank line
    // count too. A DLL therefore records its line in the file, not its index in the list.
    EXPECT_EQ(c.dlls[2].line, 6);
    EXPECT_EQ(c.address, "::1");
    EXPECT_EQ(c.port, 4000);
    EXPECT_EQ(c.lines, 24);
    // CHANNELS takes hexadecimal numbers and ranges separated by commas: 00-0F gives 16 channels
    // and 20-27 gives 8, which matches LINES=24.
    std::vector<int> channels = iota(0x00, 16);
    for (int n : iota(0x20, 8)) channels.push_back(n);
    EXPECT_EQ(c.channels, channels);
    // A one-digit hour is accepted (4:30 gives 4*60+30 = 270), while the fault cases refuse a
    // one-digit minute in 3:5.
    EXPECT_EQ(c.cleanup_minutes, 4 * 60 + 30);
    // The CLOCK_MODE value is matched with case ignored: "System" gives ClockMode::system, and
    // SSH_LOGIN=Direct likewise sets ssh_login_direct.
    EXPECT_EQ(c.clock_mode, ClockMode::system);
    EXPECT_TRUE(c.ssh_login_direct);
    EXPECT_EQ(c.idle_warn_seconds, 0);
    EXPECT_EQ(c.idle_limit_seconds, 60);
    EXPECT_EQ(c.output_buffer, 4096);
    EXPECT_EQ(c.line_output_room, 4096);
    EXPECT_EQ(c.new_user_class, "VISITOR");
    EXPECT_EQ(c.sample_key, "FREEBIE");
    EXPECT_EQ(c.input_limit, 80);
    // Addresses as the gate compares them: one writing of each.
    EXPECT_EQ(c.exempt_addresses, (std::vector<std::string>{"10.1.2.3", "192.0.2.7", "2001:db8::1"}));
    // Networks the same: the bits past the prefix cleared, a lone address a whole network.
    EXPECT_EQ(c.trusted_proxies, (std::vector<std::string>{"10.1.2.0/24", "192.0.2.9/32", "fd00::/8"}));
    // Both TLS paths are given here, so the fault that WEB_TLS_CERT and WEB_TLS_KEY go together
    // does not arise. The paths are kept exactly as written, relative or absolute.
    EXPECT_EQ(c.web_tls_cert, "tls/board.pem");
    EXPECT_EQ(c.web_tls_key, "/etc/board/key.pem");
    // A value of 0 passes, although 3 fails against the default LOGON_FAILURES_BEFORE_DELAY of 3
    // in the fault cases. Zero is therefore exempt from that comparison.
    EXPECT_EQ(c.logon_failures_before_lockout, 0);
    // HASH_THREADS may be 0; the fault cases give its range as 0..16.
    EXPECT_EQ(c.hash_threads, 0);
    // The trailing slash of "texts/public/" is dropped from FILES_AREA.
    EXPECT_EQ(c.files_area, "texts/public");
    EXPECT_EQ(c.date_format, "DD.MM.YYYY");
}

// A line ended CR CR LF (a file passed twice through a converter) keeps no
// CR in its value.
TEST(HostConfig, AStrayCarriageReturnIsNoPartOfAValue) {
    // Both lines end CR CR LF. The second also has a blank before the CRs, and the blank and both
    // CRs are all trimmed from the DLL name.
    bbs::HostConfig c = bbs::parse_host_config("WGSERV.CFG", "NEW_USER_CLASS=DEMO\r\r\nDLL=KRVFV \r\r\n");
    // On failure, the first fault is streamed so the message shows why the file was refused.
    EXPECT_TRUE(c.errors.empty()) << (c.errors.empty() ? "" : c.errors.front());
    EXPECT_EQ(c.new_user_class, "DEMO");
    ASSERT_EQ(c.dlls.size(), 1u);
    EXPECT_EQ(c.dlls[0].name, "KRVFV");
}

// Sixteen channels given for four lines is not a fault: only the first four of F0..FF are kept.
// Too few channels is a fault, as the cases below show.
TEST(HostConfig, ChannelsBeyondTheLinesAreLeftUnused) {
    bbs::HostConfig c = bbs::parse_host_config("WGSERV.CFG", "LINES=4\nCHANNELS=F0-FF\n");
    EXPECT_EQ(c.errors, std::vector<std::string>{});
    EXPECT_EQ(c.channels, (std::vector<int>{0xF0, 0xF1, 0xF2, 0xF3}));

    // Raising LINES with no CHANNELS line extends the default to one channel per line, 00..FF for
    // the maximum of 256.
    c = bbs::parse_host_config("WGSERV.CFG", "LINES=256\n");
    EXPECT_EQ(c.errors, std::vector<std::string>{});
    EXPECT_EQ(c.channels, iota(0, 256));
}

// Each text here has exactly one fault, written FILE:LINE: message. Values that fail to parse are
// reported as not whole numbers (PORT=-1, PORT=). Values that parse but fall outside the range are
// reported with their range (PORT=70000). The "unknown setting" message lists every known key, so
// adding a setting changes that expected text.
TEST(HostConfig, EachFaultIsNamedWithFileLineAndRange) {
    const struct {
        const char *text;
        std::string error;
    } cases[] = {
        {"LINES=257\n", "WGSERV.CFG:1: LINES is 257, outside 1..256 (the plug-ins keep tables of 256 lines)"},
        {"LINES=0\n", "WGSERV.CFG:1: LINES is 0, outside 1..256 (the plug-ins keep tables of 256 lines)"},
        {"\nPORT=70000\n", "WGSERV.CFG:2: PORT is 70000, outside 1..65535"},
        {"PORT=-1\n", "WGSERV.CFG:1: PORT: '-1' is not a whole number (1..65535)"},
        {"PORT=\n", "WGSERV.CFG:1: PORT: '' is not a whole number (1..65535)"},
        {"OUTPUT_BUFFER=512\n", "WGSERV.CFG:1: OUTPUT_BUFFER is 512, outside 1024..65536"},
        {"INPUT_LIMIT=256\n", "WGSERV.CFG:1: INPUT_LIMIT is 256, outside 1..255"},
        {"PROT=23\n",
         "WGSERV.CFG:1: unknown setting 'PROT' (known: DLL, ADDRESS, PORT, SSH_PORT, SSH_LOGIN, WEB_PORT, WEB_TLS_CERT, "
         "WEB_TLS_KEY, TRUSTED_PROXIES, LINES, CHANNELS, CLEANUP_TIME, "
         "CLOCK_MODE, CLEANUP_WARNING_SECONDS, IDLE_WARN_SECONDS, IDLE_LIMIT_SECONDS, OUTPUT_BUFFER, LINE_OUTPUT_ROOM, NEW_USER_CLASS, "
         "SAMPLE_KEY, INPUT_LIMIT, OUTPUT_STALL_SECONDS, LOGON_TIMEOUT_SECONDS, NEW_USER_TIMEOUT_SECONDS, "
         "MAX_LINES_PER_ADDRESS, HANDSHAKE_SECONDS, HANDSHAKES_PER_ADDRESS, BUSY_LOGON_SECONDS, FULL_LOGON_TIMEOUT_SECONDS, CALLS_PER_MINUTE, CALL_BURST, SIGN_UPS_PER_HOUR, BOARD_SIGN_UPS_PER_HOUR, "
         "NEW_USERS_WAIT, LOGON_FAILURES_BEFORE_DELAY, LOGON_FAILURE_DELAY_SECONDS, LOGON_FAILURES_BEFORE_LOCKOUT, "
         "LOGON_TRIES_PER_USER_ID_DAY, LOCKOUT_MINUTES, EXEMPT_ADDRESSES, "
         "HASH_THREADS, DATE_FORMAT, FILES_AREA, MAIL_PER_MINUTE, MAIL_PER_DAY, MAILBOX_LIMIT, PAGES_PER_MINUTE, "
         "PAGES_RECEIVED_PER_MINUTE, ROOM_COMMAND_CHARACTER, ROOM_FLOOD_LINES, ROOM_FLOOD_SECONDS, DOWNLOAD_LINK_SECONDS, UPLOAD_SECONDS, "
         "TRANSFER_OUTPUT_ROOM, PROGRAM_CPU_SECONDS, PROGRAM_FILE_LIMIT, DOOR_IDLE_SECONDS, DOOR_MEMORY_MB, DOOR_PROCESSES, "
         "DOOR_TMP_MB, DOOR_UID, DOOR_GRACE_SECONDS, "
         "BOARD_NAME, SYSOP_NAME, SCREENS, WELCOME_SCREEN, LOGON_SCREEN, MENU_SCREEN, GOODBYE_SCREEN, ENTRY_SCREENS)"},
        {"MAILBOX_LIMIT=0\n", "WGSERV.CFG:1: MAILBOX_LIMIT is 0, outside 1..1000000"},
        {"PAGES_PER_MINUTE=601\n", "WGSERV.CFG:1: PAGES_PER_MINUTE is 601, outside 0..600"},
        {"ROOM_FLOOD_LINES=0\n", "WGSERV.CFG:1: ROOM_FLOOD_LINES is 0, outside 1..100"},
        {"ROOM_COMMAND_CHARACTER=x\n",
         "WGSERV.CFG:1: ROOM_COMMAND_CHARACTER: 'x' is not one printable character other than a letter, a digit or a "
         "blank (such as / or .)"},
        {"ROOM_COMMAND_CHARACTER=//\n",
         "WGSERV.CFG:1: ROOM_COMMAND_CHARACTER: '//' is not one printable character other than a letter, a digit or "
         "a blank (such as / or .)"},
        {"CALL_BURST=0\n", "WGSERV.CFG:1: CALL_BURST is 0, outside 1..1000"},
        {"HASH_THREADS=17\n", "WGSERV.CFG:1: HASH_THREADS is 17, outside 0..16"},
        {"LOGON_TIMEOUT_SECONDS=3601\n", "WGSERV.CFG:1: LOGON_TIMEOUT_SECONDS is 3601, outside 0..3600"},
        {"EXEMPT_ADDRESSES=10.0.0.1, gateway\n",
         "WGSERV.CFG:1: EXEMPT_ADDRESSES: 'gateway' is not an IPv4 or IPv6 address such as 127.0.0.1 or ::1"},
        {"EXEMPT_ADDRESSES=10.0.0.1,,10.0.0.2\n",
         "WGSERV.CFG:1: EXEMPT_ADDRESSES: '' is not an IPv4 or IPv6 address such as 127.0.0.1 or ::1"},
        {"TRUSTED_PROXIES=10.0.0.0/33\n",
         "WGSERV.CFG:1: TRUSTED_PROXIES: '10.0.0.0/33' is not an IPv4 or IPv6 address or network such as 127.0.0.1, "
         "10.0.0.0/8 or fd00::/8"},
        {"TRUSTED_PROXIES=::1/129\n",
         "WGSERV.CFG:1: TRUSTED_PROXIES: '::1/129' is not an IPv4 or IPv6 address or network such as 127.0.0.1, "
         "10.0.0.0/8 or fd00::/8"},
        {"TRUSTED_PROXIES=10.0.0.0/\n",
         "WGSERV.CFG:1: TRUSTED_PROXIES: '10.0.0.0/' is not an IPv4 or IPv6 address or network such as 127.0.0.1, "
         "10.0.0.0/8 or fd00::/8"},
        {"TRUSTED_PROXIES=proxy/8\n",
         "WGSERV.CFG:1: TRUSTED_PROXIES: 'proxy/8' is not an IPv4 or IPv6 address or network such as 127.0.0.1, "
         "10.0.0.0/8 or fd00::/8"},
        {"WEB_TLS_CERT=board.pem\n",
         "WGSERV.CFG:1: WEB_TLS_CERT and WEB_TLS_KEY go together: HTTPS needs both the certificate and its key"},
        {"LOGON_FAILURES_BEFORE_LOCKOUT=3\n",
         "WGSERV.CFG:1: LOGON_FAILURES_BEFORE_LOCKOUT (3) must be above LOGON_FAILURES_BEFORE_DELAY (3): tries "
         "slow down before the lock-out"},
        {"PORT=23\nport=24\n", "WGSERV.CFG:2: PORT is set twice (first on line 1)"},
        {"DLL=KRVFV\nDLL=krvfv\n", "WGSERV.CFG:2: DLL=krvfv is listed twice (first on line 1)"},
        {"DLL=\n", "WGSERV.CFG:1: DLL= names no plug-in"},
        {"DLL=../evil\n", "WGSERV.CFG:1: DLL=../evil: a plug-in name holds only letters, digits, '_', '-' and '.'"},
        {"KRVFV\n", "WGSERV.CFG:1: expected KEY=VALUE, found 'KRVFV'"},
        {"[HOST]\n", "WGSERV.CFG:1: sections are not used in this file ('[HOST]')"},
        {"CHANNELS=00-0G\n",
         "WGSERV.CFG:1: CHANNELS: '00-0G' is not a hexadecimal channel number 00..FF or a range such as 20-27"},
        {"CHANNELS=100\n",
         "WGSERV.CFG:1: CHANNELS: '100' is not a hexadecimal channel number 00..FF or a range such as 20-27"},
        {"CHANNELS=00-0F,,10\n",
         "WGSERV.CFG:1: CHANNELS: '' is not a hexadecimal channel number 00..FF or a range such as 20-27"},
        {"CHANNELS=0F-00\n", "WGSERV.CFG:1: CHANNELS: the range 0F-00 runs backwards"},
        {"CHANNELS=00-0F,08\n", "WGSERV.CFG:1: CHANNELS: channel 08 is given twice"},
        {"CHANNELS=00-07\n", "WGSERV.CFG:1: CHANNELS gives 8 channel numbers for 16 lines"},
        {"CHANNELS=\n", "WGSERV.CFG:1: CHANNELS is empty"},
        {"CLEANUP_TIME=24:00\n", "WGSERV.CFG:1: CLEANUP_TIME: '24:00' is not a time of day HH:MM (00:00..23:59)"},
        {"CLEANUP_TIME=3:5\n", "WGSERV.CFG:1: CLEANUP_TIME: '3:5' is not a time of day HH:MM (00:00..23:59)"},
        {"CLOCK_MODE=real\n", "WGSERV.CFG:1: CLOCK_MODE: 'real' is neither offset nor system"},
        {"SSH_LOGIN=password\n", "WGSERV.CFG:1: SSH_LOGIN: 'password' is neither board nor direct"},
        {"BOARD_NAME=The \x1B[2JBoard\n", "WGSERV.CFG:1: BOARD_NAME: a control character is no part of a name"},
        {"BOARD_NAME=caf\xE9\n", "WGSERV.CFG:1: BOARD_NAME: 'caf\xE9' is not UTF-8 text"},
        {"SYSOP_NAME=xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n", "WGSERV.CFG:1: SYSOP_NAME: longer than 40 characters"},
        {"WELCOME_SCREEN=../WGSERV.CFG\n", "WGSERV.CFG:1: WELCOME_SCREEN: '../WGSERV.CFG' is not a screen name (letters, "
                                          "digits, '_' and '-', at most 40 characters, without the .ANS or .ASC)"},
        {"ADDRESS=localhost\n",
         "WGSERV.CFG:1: ADDRESS: 'localhost' is not an IPv4 or IPv6 address such as 127.0.0.1 or ::1"},
        {"NEW_USER_CLASS=A_VERY_LONG_CLASS\n",
         "WGSERV.CFG:1: NEW_USER_CLASS 'A_VERY_LONG_CLASS' is longer than 15 characters"},
        {"NEW_USER_CLASS=\n", "WGSERV.CFG:1: NEW_USER_CLASS is empty"},
        {"SAMPLE_KEY=TWO WORDS\n", "WGSERV.CFG:1: SAMPLE_KEY: 'TWO WORDS' is not a key name (no blanks or commas)"},
        {"FILES_AREA=.\n", "WGSERV.CFG:1: FILES_AREA: '.' is not a folder of the BBS directory (a relative path of "
                            "letters, digits, '_', '-' and '.', without . or .. parts, at most 200 characters)"},
        {"FILES_AREA=files/../..\n", "WGSERV.CFG:1: FILES_AREA: 'files/../..' is not a folder of the BBS directory (a "
                                     "relative path of letters, digits, '_', '-' and '.', without . or .. parts, at "
                                     "most 200 characters)"},
        {"FILES_AREA=/srv/files\n", "WGSERV.CFG:1: FILES_AREA: '/srv/files' is not a folder of the BBS directory (a "
                                    "relative path of letters, digits, '_', '-' and '.', without . or .. parts, at "
                                    "most 200 characters)"},
        {"FILES_AREA=\n", "WGSERV.CFG:1: FILES_AREA: '' is not a folder of the BBS directory (a relative path of "
                          "letters, digits, '_', '-' and '.', without . or .. parts, at most 200 characters)"},
        {"DATE_FORMAT=YYYY-MM\n",
         "WGSERV.CFG:1: DATE_FORMAT: 'YYYY-MM' must name the year (YYYY or YY), the month (MM) and the day (DD) once "
         "each"},
        {"DATE_FORMAT=%Y-%m-%d\n",
         "WGSERV.CFG:1: DATE_FORMAT: '%Y-%m-%d' holds '%': a date format is made of YYYY or YY, MM and DD, separated "
         "by - . / , or blanks"},
        {"DATE_FORMAT=DD-DD-MM-YY\n",
         "WGSERV.CFG:1: DATE_FORMAT: 'DD-DD-MM-YY' must name the year (YYYY or YY), the month (MM) and the day (DD) "
         "once each"},
        {"IDLE_WARN_SECONDS=900\n",
         "WGSERV.CFG:1: IDLE_WARN_SECONDS (900) must be below IDLE_LIMIT_SECONDS (900)"},
        {"OUTPUT_BUFFER=32768\n",
         "WGSERV.CFG:1: LINE_OUTPUT_ROOM (16384) is below OUTPUT_BUFFER (32768): a full output buffer must fit "
         "a line's room"},
    };
    // Each case is parsed on its own, so the cross-setting checks compare the one value against
    // the defaults of all the others. IDLE_WARN_SECONDS=900, for example, fails against the
    // default IDLE_LIMIT_SECONDS of 900.
    for (const auto &c : cases) {
        bbs::HostConfig cfg = bbs::parse_host_config("WGSERV.CFG", c.text);
        // The comparison is against a vector of one fault, so a second fault from the same text
        // fails the case as surely as a reworded one.
        EXPECT_EQ(cfg.errors, std::vector<std::string>{c.error}) << c.text;
    }
}

TEST(HostConfig, ReportsEveryFaultOfTheFile) {
    bbs::HostConfig c = bbs::parse_host_config("WGSERV.CFG", "LINES=300\nDLL=KRVFV\nPORT=x\nDLL=KRVAFK\n");
    EXPECT_EQ(c.errors, (std::vector<std::string>{
                            "WGSERV.CFG:1: LINES is 300, outside 1..256 (the plug-ins keep tables of 256 lines)",
                            "WGSERV.CFG:3: PORT: 'x' is not a whole number (1..65535)",
                        }));
    EXPECT_EQ(c.lines, 16) << "a refused value leaves the default";
    // Both DLL lines are taken although faulty lines stand around them.
    EXPECT_EQ(c.dlls.size(), 2u);
}

// A missing file gives one fault with no line number. It names the file's base name, then the full
// path, then the system's reason for the failed read.
TEST(HostConfig, MissingFileIsAnError) {
    bbs::HostConfig c = bbs::load_host_config("/nonexistent-dir/WGSERV.CFG");
    EXPECT_EQ(c.errors,
              std::vector<std::string>{"WGSERV.CFG: cannot read /nonexistent-dir/WGSERV.CFG: No such file or directory"});
}

// host_settings describes each setting: its key, its default as text, its allowed range and a help
// line. The LINES entry must agree with the 1..256 range in the LINES fault.
TEST(HostConfig, SettingsTableDescribesEachSetting) {
    std::vector<bbs::SettingInfo> settings = bbs::host_settings();
    ASSERT_FALSE(settings.empty());
    auto lines = std::find_if(settings.begin(), settings.end(),
                              [](const bbs::SettingInfo &s) { return std::string(s.key) == "LINES"; });
    ASSERT_NE(lines, settings.end());
    EXPECT_STREQ(lines->default_text, "16");
    EXPECT_EQ(lines->allowed, "1..256");
    for (const bbs::SettingInfo &s : settings) {
        // Each help text must be longer than ten characters.
        EXPECT_GT(std::string(s.help).size(), 10u) << s.key;
        // Every default, written into a file, reads back without fault.
        std::string line = std::string(s.key) + "=" + s.default_text + "\n";
        // Settings whose default is empty are skipped, since an empty value may be refused, as
        // PORT= is in the fault cases. SAMPLE_KEY is still checked, because its default is empty
        // as the defaults test shows, so SAMPLE_KEY= must read without fault.
        if (*s.default_text == '\0' && std::string(s.key) != "SAMPLE_KEY") continue;
        // Each line is parsed alone, so a default is also checked against the defaults of every
        // other setting by the cross-setting rules.
        EXPECT_EQ(bbs::parse_host_config("WGSERV.CFG", line).errors, std::vector<std::string>{}) << line;
    }
}

// Class sections are [NAME] lines with their keys below them. A # comment may follow a value.
// FLAGS is hexadecimal. KEYS may use commas, blanks, or both, and may leave empty items. Keys are
// matched with case ignored, as "description = Members" shows.
const char kClasses[] =
    "# classes of the board\n"
    "[DEMO]\n"
    "DESCRIPTION=Visitors trying the board\n"
    "KEYS=\n"
    "AUTO_SWITCH=USER\n"
    "FLAGS=10        # switch to AUTO_SWITCH when credits are posted\n"
    "CREDITS=0\n"
    "\n"
    "[USER]\n"
    "description = Members\n"
    "KEYS=NORMAL, CHAT  FILES,,\n"
    "CREDITS=500\n"
    "[SYSOP]\n"
    "KEYS=SYSOP\n"
    "FLAGS=ef\n";

// Classes come back in the order of their [NAME] lines, each with the line of its header.
TEST(Classes, ReadsClassesInFileOrder) {
    bbs::ClassesConfig c = bbs::parse_classes("CLASSES.CFG", kClasses);
    EXPECT_EQ(c.errors, std::vector<std::string>{});
    ASSERT_EQ(c.classes.size(), 3u);
    const bbs::ClassDefinition &demo = c.classes[0];
    EXPECT_EQ(demo.name, "DEMO");
    EXPECT_EQ(demo.line, 2);
    EXPECT_EQ(demo.description, "Visitors trying the board");
    // An empty KEYS= gives an empty list, not one empty key.
    EXPECT_TRUE(demo.keys.empty());
    EXPECT_EQ(demo.auto_switch, "USER");
    // FLAGS=10 is read as hexadecimal 0x10. That bit needs an AUTO_SWITCH class, which USER
    // supplies here.
    EXPECT_EQ(demo.flags, 0x10);
    EXPECT_EQ(demo.credits, 0);
    const bbs::ClassDefinition &user = c.classes[1];
    EXPECT_EQ(user.name, "USER");
    EXPECT_EQ(user.description, "Members");
    // "NORMAL, CHAT  FILES,," splits on commas and blanks alike and drops the empty items.
    EXPECT_EQ(user.keys, (std::vector<std::string>{"NORMAL", "CHAT", "FILES"}));
    // A class that leaves AUTO_SWITCH and FLAGS unset gets an empty name and 0.
    EXPECT_EQ(user.auto_switch, "");
    EXPECT_EQ(user.flags, 0);
    EXPECT_EQ(user.credits, 500);
    EXPECT_EQ(c.classes[2].name, "SYSOP");
    EXPECT_EQ(c.classes[2].keys, std::vector<std::string>{"SYSOP"});
    // Lower-case hexadecimal is accepted: "ef" gives 0xEF.
    EXPECT_EQ(c.classes[2].flags, 0xEF);
}

// Each text gives the listed faults. Only [TWO WORDS] has a key under a refused class header, and
// its KEYS line raises no fault of its own. CREDITS=3000000000 is read and refused with its range,
// while -5 is not a whole number at all. A file without classes gives a fault of the whole file,
// with no line number.
TEST(Classes, EachFaultIsNamedWithFileAndLine) {
    const struct {
        const char *text;
        std::vector<std::string> errors;
    } cases[] = {
        {"KEYS=A\n[DEMO]\n", {"CLASSES.CFG:1: KEYS= stands before the first [CLASS] line"}},
        {"[DEMO]\n[demo]\n", {"CLASSES.CFG:2: class demo is defined twice (first on line 1)"}},
        {"[A_CLASS_NAME_TOO_LONG]\n",
         {"CLASSES.CFG:1: class name 'A_CLASS_NAME_TOO_LONG' is longer than 15 characters"}},
        {"[TWO WORDS]\nKEYS=X\n",
         {"CLASSES.CFG:1: class name 'TWO WORDS' may hold only letters, digits, '_' and '-'"}},
        {"[]\n", {"CLASSES.CFG:1: class name is empty"}},
        {"[DEMO]\nCOLOR=red\n",
         {"CLASSES.CFG:2: unknown key 'COLOR' (known: DESCRIPTION, KEYS, AUTO_SWITCH, FLAGS, CREDITS)"}},
        {"[DEMO]\nCREDITS=1\nCREDITS=2\n", {"CLASSES.CFG:3: CREDITS is set twice in class DEMO (first on line 2)"}},
        {"[DEMO]\nCREDITS=-5\n", {"CLASSES.CFG:2: CREDITS: '-5' is not a whole number (0..2147483647)"}},
        {"[DEMO]\nCREDITS=3000000000\n", {"CLASSES.CFG:2: CREDITS is 3000000000, outside 0..2147483647"}},
        {"[DEMO]\nFLAGS=100\n", {"CLASSES.CFG:2: FLAGS: '100' is not a hexadecimal byte 00..FF"}},
        {"[DEMO]\nFLAGS=10\n",
         {"CLASSES.CFG:2: FLAGS of class DEMO has bit 10 (switch when credits are posted) but no AUTO_SWITCH class"}},
        {"[DEMO]\nAUTO_SWITCH=USER\n",
         {"CLASSES.CFG:2: AUTO_SWITCH names USER, which is not a class of this file"}},
        {"[DEMO]\nDESCRIPTION=0123456789012345678901234567890123456789\n",
         {"CLASSES.CFG:2: DESCRIPTION is longer than 39 characters"}},
        {"[DEMO]\njust words\n", {"CLASSES.CFG:2: expected [CLASS] or KEY=VALUE, found 'just words'"}},
        {"# nothing\n", {"CLASSES.CFG: defines no class"}},
    };
    // The whole vector is compared, so the count and the order of faults matter as well as their
    // text.
    for (const auto &c : cases) {
        EXPECT_EQ(bbs::parse_classes("CLASSES.CFG", c.text).errors, c.errors) << c.text;
    }
}

// AUTO_SWITCH=user resolves against [USER], which is defined after it, so the check runs once the
// whole file is read and ignores case.
TEST(Classes, AutoSwitchMatchesAClassDefinedLaterWithCaseIgnored) {
    bbs::ClassesConfig c = bbs::parse_classes("CLASSES.CFG", "[DEMO]\nAUTO_SWITCH=user\nFLAGS=10\n[USER]\n");
    EXPECT_EQ(c.errors, std::vector<std::string>{});
    // The value is kept as written ("user"), not replaced by the class's own spelling.
    EXPECT_EQ(c.classes[0].auto_switch, "user");
}

}  // namespace
