// The Lobby on the test driver: bulletins and the count of new ones at
// log-on, last callers and who may keep out of them, the wall with its
// limits and bad input, the user list paged and searched, and the
// operator's commands.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <ctime>
#include <filesystem>

#include "board/module_commands.h"
#include "driver.h"
#include "lobby.h"
#include "lobby_bulletins.h"

using namespace bbs;
using namespace bbs::testing;

namespace {

class Lobby : public ::testing::Test {
protected:
    // The board is built unstarted so the screens and BULLETINS.CFG exist before start(); a
    // bulletin whose screen is missing stops start-up. Both screens are dated thirty days back,
    // before any call these tests make, and the four accounts are one of each class the tests use:
    // SYSOP, USER twice and DEMO.
    Lobby() : bbs(make_options()) {
        put_screen("NEWS.ASC", "News of the board\r\n");
        put_screen("RULES.ASC", "Be kind\r\n");
        changed("NEWS.ASC", 30 * 86400);
        changed("RULES.ASC", 30 * 86400);
        // The comment line and the blank line are passed over; NEWS and RULES become bulletins 1
        // and 2 in the order written.
        write_file(bbs.directory() + "/BULLETINS.CFG", "# the bulletins\nNEWS  Board news\n\nRULES The rules\n");
        EXPECT_TRUE(bbs.start()) << (bbs.start_errors().empty() ? "" : bbs.start_errors()[0]);
        bbs.add_user("Sysop", "secret0", "SYSOP");
        bbs.add_user("Member", "secret1", "USER");
        bbs.add_user("Other", "secret3", "USER");
        bbs.add_user("Guest", "secret2", "DEMO");
    }
    // DD.MM.YYYY makes the board's date read like 11.12.2026 in the expected test messages.
    static BbsOptions make_options() {
        BbsOptions o;
        o.plugins = {"KRVLOBBY"};
        o.start = false;
        o.settings["DATE_FORMAT"] = "DD.MM.YYYY";
        return o;
    }
    void put_screen(const std::string &name, const std::string &bytes) {
        std::filesystem::create_directories(bbs.directory() + "/screens");
        write_file(bbs.directory() + "/screens/" + name, bytes);
    }
    // Gives the screen the file time `ago` seconds before the board's now.
    void changed(const std::string &name, int64_t ago) {
        // The board's local seconds are split as if they were UTC, then mktime reads the parts
        // back as local time, giving the epoch time utime needs. With tm_isdst at -1, mktime
        // decides whether summer time applies. For example, ago = 60 dates the file one minute
        // before the board's now.
        time_t local = static_cast<time_t>(bbs.clock().local_seconds() - ago);
        struct tm parts {};
        gmtime_r(&local, &parts);
        parts.tm_isdst = -1;
        time_t t = mktime(&parts);  // the board's clock is the machine's local time
        struct utimbuf times = {t, t};
        ASSERT_EQ(utime((bbs.directory() + "/screens/" + name).c_str(), &times), 0);
    }
    // Signs on and enters the Lobby; what log-on showed in `logon`.
    int enter(const std::string &id, const std::string &password, std::string *logon = nullptr, int32_t baud = 0) {
        // Baud 0 is the default way in, which the last-callers list shows as TELNET. The log-on
        // output is taken before L, so `logon` holds only what sign-on showed and the Lobby's
        // first screen is discarded.
        int n = bbs.connect(-1, baud);
        bbs.type(n, id);
        bbs.type(n, password);
        std::string shown = bbs.take_output(n);
        if (logon) *logon = shown;
        say(n, "L");
        return n;
    }
    std::string say(int n, const std::string &text) {
        bbs.type(n, text);
        return bbs.take_output(n);
    }
    // A call that only signs on and off, an hour after the last.
    void call_once(const std::string &id, const std::string &password, int32_t baud = 0) {
        // The hour's step comes after the hang-up, so three calls in a row are listed an hour
        // apart, as 12:00, 13:00 and 14:00.
        bbs.hang_up(enter(id, password, nullptr, baud));
        bbs.clock().step(3600);
    }
    // Whether `out` holds `what`, the blanks that pad a message's arguments
    // left out of both. The test messages of a list run on along one row;
    // a line end inside one is the blank where the screen's edge broke it.
    static bool has(const std::string &out, const std::string &what) {
        return squeezed(out).find(squeezed(what)) != std::string::npos;
    }
    // '<' opens a message and '>' closes it. Inside one, a line end becomes a blank, and a blank
    // is dropped at the very start, after '|', or before a blank, '|' or '>'. For example,
    // "<20|Member  |TELNET>" becomes "<20|Member|TELNET>". Text outside messages is kept byte for
    // byte, line ends included.
    static std::string squeezed(const std::string &out) {
        std::string s;
        bool in_message = false;
        for (size_t i = 0; i < out.size(); ++i) {
            char c = out[i];
            if (c == '<') in_message = true;
            if (c == '>') in_message = false;
            if (in_message && c == '\n') c = ' ';
            if (in_message && c == ' ' &&
                (s.empty() || s.back() == '|' ||
                 (i + 1 < out.size() && (out[i + 1] == ' ' || out[i + 1] == '|' || out[i + 1] == '>'))))
                continue;
            s += c;
        }
        return s;
    }
    Bbs bbs;
};

TEST_F(Lobby, LogOnCountsTheBulletinsChangedSinceTheCallersLastCall) {
    std::string logon;
    bbs.hang_up(enter("Member", "secret1", &logon));
    EXPECT_FALSE(has(logon, "<12|") || has(logon, "<13>")) << "his first call: no last call to count from";
    struct Case {
        std::vector<std::string> changed;  // screens changed since his last call
        std::string said;                  // the log-on line; empty: none
    } cases[] = {
        {{"NEWS.ASC", "RULES.ASC"}, "<12|2>"},
        {{"RULES.ASC"}, "<13>"},
        {{}, ""},
    };
    for (const Case &c : cases) {
        // Each round dates both screens an hour before his previous call and dates only the listed
        // ones a minute before the new call. Exactly those count as changed: two give <12|2>, one
        // gives <13> with no count, and none gives no line at all.
        for (const std::string &name : {std::string("NEWS.ASC"), std::string("RULES.ASC")}) changed(name, 7200);
        bbs.clock().step(3600);
        for (const std::string &name : c.changed) changed(name, 60);
        bbs.clock().step(3600);
        int n = enter("Member", "secret1", &logon);
        if (c.said.empty()) EXPECT_FALSE(has(logon, "<12|") || has(logon, "<13>")) << logon;
        else EXPECT_TRUE(has(logon, c.said)) << c.said << " in " << logon;
        bbs.hang_up(n);
    }
}

TEST_F(Lobby, ABulletinIsListedReadAsDrawnAndPagedAtTheCallersScreen) {
    std::string art;
    for (int i = 1; i <= 12; ++i) art += "row " + std::to_string(i) + " " + std::string(100, '=') + "\r\n";
    // Twelve rows wider than any screen, then an end-of-file byte and a record after it that must
    // never be shown.
    put_screen("NEWS.ASC", art + "\x1A" "SAUCE00 trailing record");
    // The earlier call gives him a last call, so NEWS, changed ten seconds ago, is marked "(new)"
    // and RULES is not.
    call_once("Member", "secret1");
    changed("NEWS.ASC", 10);
    int n = enter("Member", "secret1");
    // Set after entering, so only the paging below sees a 10-row screen.
    bbs.line(n).account.screen_length = 10;
    std::string list = say(n, "B");
    EXPECT_TRUE(has(list, "<14><15|1|Board news| (new)><15|2|The rules|><17>")) << list;
    // A number outside 1 to 2, a non-number or a sign is each named back as <18|...>, followed by
    // the list's prompt again.
    for (const char *bad : {"0", "3", "x1", "-1"}) EXPECT_TRUE(has(say(n, bad), std::string("<18|") + bad + "><17>")) << bad;
    std::string first = say(n, "1");
    EXPECT_TRUE(has(first, "row 1 " + std::string(100, '=') + "\n")) << "never wrapped";
    EXPECT_TRUE(has(first, "row 9 ")) << first;
    EXPECT_FALSE(has(first, "row 10 ")) << "a page is his screen less the prompt";
    EXPECT_TRUE(has(first, "-- More"));
    // An empty line continues the bulletin past the More prompt.
    std::string rest = say(n, "");
    EXPECT_TRUE(has(rest, "row 12 ")) << rest;
    EXPECT_FALSE(has(rest, "SAUCE"));
    EXPECT_TRUE(has(rest, "<17>")) << "the list's prompt after the last page: " << rest;
    EXPECT_TRUE(has(say(n, "2"), "Be kind\n<17>"));  // fits his screen: the prompt at once
    EXPECT_TRUE(has(say(n, ""), "<10>"));
}

TEST(LobbyBulletinFile, EachRefusedLineIsNamedWithWhy) {
    struct Case {
        std::string text, fault;
    } cases[] = {
        {"NEWS\n", "1: the bulletin NEWS has no title"},
        {"\n../etc/passwd Secrets\n", "2: '../etc/passwd' is no screen's name"},
        {"NEWS Tab\x01here\n", "1: the title of NEWS holds a control character"},
        {"NEWS " + std::string(61, 't') + "\n", "1: the title of NEWS is longer than 60 bytes"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> faults;
        EXPECT_TRUE(parse_bulletins(c.text, faults).empty()) << c.text;
        ASSERT_EQ(faults.size(), 1u) << c.text;
        EXPECT_EQ(faults[0].rfind(c.fault, 0), 0u) << faults[0];
    }
    std::vector<std::string> faults;
    std::string many;
    // CRLF line ends are accepted; the hundredth bulletin is refused while the first 99 are kept.
    for (int i = 0; i < 100; ++i) many += "B" + std::to_string(i) + " Bulletin\r\n";
    EXPECT_EQ(parse_bulletins(many, faults).size(), 99u);
    EXPECT_EQ(faults, std::vector<std::string>{"100: more than 99 bulletins"});
}

TEST(LobbyStartUp, ABulletinWithoutItsScreenStopsStartUp) {
    BbsOptions o;
    o.plugins = {"KRVLOBBY"};
    o.start = false;
    Bbs bbs(o);
    write_file(bbs.directory() + "/BULLETINS.CFG", "GONE The missing one\n");
    EXPECT_FALSE(bbs.start());
    std::string errors;
    for (const std::string &e : bbs.start_errors()) errors += e + "\n";
    EXPECT_NE(errors.find("BULLETINS.CFG"), std::string::npos) << errors;
    EXPECT_NE(errors.find("there is no screen GONE"), std::string::npos) << errors;
}

class LastCallers : public Lobby {};

TEST_F(LastCallers, TheLatestCallsNewestFirstWithTheWayInAndTheBoardsDate) {
    // The SSH and web baud values are shown as the way in; the caller's own current call, made
    // last, heads the list.
    call_once("Other", "secret3", kSshBaud);
    call_once("Guest", "secret2", kWebBaud);
    int n = enter("Member", "secret1");
    std::string list = say(n, "L");
    EXPECT_TRUE(has(list, "<19><20|Member|TELNET|11.12.2026|14:00><20|Guest|WEB|11.12.2026|13:00>"
                          "<20|Other|SSH|11.12.2026|12:00><10>")) << list;
    bbs.hang_up(n);
    // After 24 more calls the list is capped at 20 rows, still headed by Member's own newest call.
    for (int i = 0; i < 24; ++i) call_once("Other", "secret3");
    list = say(n = enter("Member", "secret1"), "L");
    size_t rows = 0;
    for (size_t at = list.find("<20|"); at != std::string::npos; at = list.find("<20|", at + 1)) ++rows;
    EXPECT_EQ(rows, 20u) << "the last 20 callers";
    EXPECT_TRUE(has(list, "<19><20|Member|")) << list;
}

TEST_F(LastCallers, AnOperatorMayKeepOutAndACallerWithoutTheKeyMayNot) {
    int sysop = enter("Sysop", "secret0");
    // <35|user list|last callers>: C toggles the second field. With the key the prompt is <37>;
    // without it the prompt is <36>.
    EXPECT_TRUE(has(say(sysop, "P"), "<35|shown|shown><37>"));
    EXPECT_TRUE(has(say(sysop, "C"), "<35|shown|hidden><37>"));
    bbs.hang_up(sysop);
    call_once("Sysop", "secret0");
    int guest = enter("Guest", "secret2");
    EXPECT_TRUE(has(say(guest, "P"), "<35|shown|shown><36>"));
    // Without the key, C is refused with <38> and both choices stay shown.
    EXPECT_TRUE(has(say(guest, "C"), "<38><35|shown|shown><36>"));
    say(guest, "");
    std::string list = say(guest, "L");
    // The Sysop's call made before he hid himself is gone too, so his name appears nowhere in the
    // list.
    EXPECT_FALSE(has(list, "Sysop")) << list;
    EXPECT_TRUE(has(list, "<20|Guest|")) << list;
    // A choice made with the key does not outlast the key.
    account_record a;
    ASSERT_TRUE(bbs.read_account("Sysop", a));
    // The class is changed on file between calls; his next call is listed although his hidden
    // choice was never undone.
    std::strcpy(a.class_name, "USER");
    bbs.write_account(a);
    call_once("Sysop", "secret0");
    EXPECT_TRUE(has(say(guest, "L"), "<20|Sysop|"));
}

bool valid_utf8(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte sets the sequence length (0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx
        // gives 3, 11110xxx gives 4). Any other lead byte, a sequence cut short by the end, or a
        // follow-on byte not of the form 10xxxxxx fails.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += n;
    }
    return true;
}

class Wall : public Lobby {
protected:
    // W, then the line; what the line was answered.
    std::string write(int n, const std::string &line) {
        say(n, "W");
        return say(n, line);
    }
};

TEST_F(Wall, ALineIsCleanedAndRefusedWhenBlankOrTooWide) {
    int n = enter("Member", "secret1");
    struct Case {
        std::string typed, answer;
    } cases[] = {
        {"", "<10>"},
        {"   ", "<10>"},
        {"\x07\x1B", "<10>"},
        {std::string(71, 'x'), "<26|71|70><25|70>"},
    };
    for (const Case &c : cases) {
        std::string answer = write(n, c.typed);
        EXPECT_TRUE(has(answer, c.answer)) << c.answer << " in " << answer;
        EXPECT_FALSE(has(answer, "<28>")) << answer;
        // Answers the repeated write prompt with an empty line, back to the menu.
        if (c.answer != "<10>") say(n, "");
    }
    EXPECT_TRUE(has(say(n, "O"), "<24>")) << "nothing was put up";
    std::string accents;
    for (int i = 0; i < 70; ++i) accents += "\xC3\xA9";  // 140 bytes, 70 columns: the wall counts columns
    bbs.line(n).account.screen_width = 200;  // the widest line and its test message's fields on one row
    EXPECT_TRUE(has(write(n, accents), "<28><22><23|11.12.2026|Member|" + accents + ">"));
    // Surrounding blanks, a bell and an invalid byte. The saved line must start at "a bell, ",
    // contain only printable UTF-8, and keep the words after the bad byte.
    std::string answer = write(n, "  a\x07 bell, \xFF a bad byte  ");
    EXPECT_TRUE(has(answer, "<28>")) << answer;
    std::string wall = say(n, "O");
    size_t at = wall.find("<23|11.12.2026|Member|a bell, ");
    ASSERT_NE(at, std::string::npos) << wall;
    std::string line = wall.substr(at, wall.find('>', at) - at);
    for (unsigned char c : line) EXPECT_TRUE(c >= 0x20 && c != 0x7F) << line;
    EXPECT_TRUE(valid_utf8(line)) << line;
    EXPECT_TRUE(has(line, " a bad byte")) << line;
}

TEST_F(Wall, ACallerWritesAFewADayAndTheOperatorTakesALineDown) {
    int n = enter("Member", "secret1");
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(has(write(n, "line " + std::to_string(i)), "<28>"));
    // The limit of three is checked when W is pressed, so the fourth line is refused before he
    // types it.
    EXPECT_TRUE(has(say(n, "W"), "<27|3><10>")) << "the fourth is refused before he types it";
    int other = enter("Other", "secret3");
    EXPECT_TRUE(has(write(other, "mine"), "<28>")) << "the limit is each caller's";
    // One day later the count starts over.
    bbs.clock().step(86400);
    EXPECT_TRUE(has(write(n, "next day"), "<28>"));

    std::string answer;
    bool found = true;
    EXPECT_EQ(run_module_command("lobby", {"oneliners"}, "", answer, found), 0);
    EXPECT_TRUE(has(answer, "2\t11.12.2026\tMember\tline 2\n")) << answer;
    answer.clear();
    EXPECT_EQ(run_module_command("lobby", {"delete", "2"}, "", answer, found), 0);
    EXPECT_TRUE(has(answer, "deleted 2 (Member: line 2)")) << answer;
    EXPECT_EQ(details(bbs, "ONE-LINER DELETED"), std::vector<std::string>{"By the operator: 2 by Member"});
    std::string wall = say(n, "O");
    EXPECT_FALSE(has(wall, "line 2")) << wall;
    EXPECT_TRUE(has(wall, "line 3")) << wall;
    // A deleted id, a non-number and an empty argument each exit with 1 and are named back in "no
    // one-liner ...".
    for (const std::vector<std::string> &bad : std::vector<std::vector<std::string>>{{"delete", "2"}, {"delete", "x"}, {"delete", ""}}) {
        answer.clear();
        EXPECT_EQ(run_module_command("lobby", bad, "", answer, found), 1) << bad[1];
        EXPECT_TRUE(has(answer, "no one-liner " + bad[1])) << answer;
    }
    answer.clear();
    // An unknown command exits with 2.
    EXPECT_EQ(run_module_command("lobby", {"wipe"}, "", answer, found), 2);
}

class UserList : public Lobby {};

TEST_F(UserList, PagedAtTheCallersScreenSearchedAndWithoutThoseWhoKeepOut) {
    // Thirteen accounts in all. Caller0 is listed before Guest and Member, which were added
    // earlier.
    for (int i = 0; i < 9; ++i) bbs.add_user("Caller" + std::to_string(i), "secretpw", "USER");
    int n = enter("Member", "secret1");
    // Eight rows give five names per page and four rows give one, three fewer than the screen each
    // time. An empty line at the search prompt lists everyone.
    bbs.line(n).account.screen_length = 8;
    say(n, "U");
    std::string first = say(n, "");
    EXPECT_TRUE(has(first, "<31><32|Caller0|USER|never><32|Caller1|USER|never>")) << first;
    EXPECT_TRUE(has(first, "<32|Caller4|USER|never><34>")) << "five rows, then the prompt: " << first;
    bbs.line(n).account.screen_length = 4;  // a smaller window: the next page fits it
    std::string second = say(n, "");
    EXPECT_TRUE(has(second, "<32|Caller5|USER|never><34>")) << second;
    EXPECT_FALSE(has(second, "Caller6")) << second;
    EXPECT_TRUE(has(say(n, "Q"), "<10>"));
    bbs.line(n).account.screen_length = 24;

    say(n, "U");
    // The search is a substring match that ignores case. Member has called, so his date shows
    // where the others show "never".
    std::string found = say(n, "mEm");
    EXPECT_TRUE(has(found, "<31><32|Member|USER|11.12.2026><10>")) << found;
    say(n, "U");
    EXPECT_TRUE(has(say(n, "zz"), "<33|zz><10>"));

    int other = enter("Other", "secret3");
    EXPECT_TRUE(has(say(other, "P"), "<35|shown|shown><36>"));
    // U toggles the first field, the user list. Other is then neither listed nor found by a search
    // for his own name.
    EXPECT_TRUE(has(say(other, "U"), "<35|hidden|shown><36>"));
    say(other, "");
    say(n, "U");
    std::string all = say(n, "");
    EXPECT_TRUE(has(all, "<32|Guest|")) << all;
    EXPECT_FALSE(has(all, "Other")) << all;
    say(n, "U");
    EXPECT_TRUE(has(say(n, "other"), "<33|other>"));
}

}  // namespace
