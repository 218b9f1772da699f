// Forums on the test driver: keys gate reading and writing, last-read
// marks, new-scan, quoting, limits, paging, search, and the moderators'
// actions with their audit.
#include <gtest/gtest.h>

#include "driver.h"
#include "forums.h"

using namespace bbs;
using namespace bbs::testing;

namespace {

const char *const kAreas =
    "AREA=General\nDESCRIPTION=Talk\nWRITE_KEY=USER\nMIN_LENGTH=5\nMAX_LENGTH=200\n"
    "AREA=Staff\nREAD_KEY=SYSOP\n"
    "AREA=Open\n";

class Forums : public ::testing::Test {
protected:
    // Takes option numbers from forums.h mapped to their values; a test that needs a limit passes
    // it here, and the fixture starts the host itself once the area file is in place, because the
    // module reads its options and areas only at start-up.
    explicit Forums(std::map<int, std::string> options = {}) : bbs(make_options(options)) {
        // Areas are numbered in file order, so General is 1, Staff 2 and Open 3, the numbers the
        // list rows and the "R then 2" case rely on.
        write_file(bbs.directory() + "/FORUMS.CFG", kAreas);
        // On failure the assertion prints the first start-up error, such as a bad line of the area
        // file.
        EXPECT_TRUE(bbs.start()) << (bbs.start_errors().empty() ? "" : bbs.start_errors()[0]);
        // Keys decide access: only Sysop holds SYSOP and so sees Staff, Member and Other hold USER
        // and may write in General, and Guest's DEMO lets him read General and Open but write in
        // neither General nor Staff.
        bbs.add_user("Sysop", "secret0", "SYSOP");
        bbs.add_user("Member", "secret1", "USER");
        bbs.add_user("Other", "secret3", "USER");
        bbs.add_user("Guest", "secret2", "DEMO");
    }
    // Builds the driver's options with only this module loaded and with start left to the fixture.
    static BbsOptions make_options(const std::map<int, std::string> &options) {
        BbsOptions o;
        o.plugins = {"KRVFORUM"};
        o.options["KRVFORUM.MCV"] = options;
        // Set after copying the test's options, so it wins over any seed option a test passes;
        // every store starts empty and post numbers start at 1.
        o.options["KRVFORUM.MCV"][8] = "\"\"";  // no demo posts
        o.start = false;
        return o;
    }
    // Signs on and enters the forums; what log-on showed in `logon`.
    int enter(const std::string &id, const std::string &password, std::string *logon = nullptr) {
        // The node number the driver returns identifies this caller in every later say(), post()
        // and hang_up().
        int n = bbs.log_on(id, password);
        // The log-on text is taken here so it cannot leak into the next say(); tests that check
        // the new-posts line read it through `logon`.
        std::string shown = bbs.take_output(n);
        if (logon) *logon = shown;
        // "F" enters the forums from the main menu; its menu text is dropped, so each test begins
        // at the forums' menu.
        say(n, "F");
        return n;
    }
    // Returns everything the node showed since the last take, so each answer is checked in
    // isolation; an empty text acts as a bare Enter at a paging prompt.
    std::string say(int n, const std::string &text) {
        bbs.type(n, text);
        return bbs.take_output(n);
    }
    // P, the area, the topic, the lines, /S: what the save answered.
    std::string post(int n, const std::string &area, const std::string &topic, const std::vector<std::string> &lines) {
        // Only the answer to /s is returned; a refusal that comes earlier, such as a rate limit
        // shown when the area is picked, leaves the later lines typed at whatever prompt follows.
        say(n, "P");
        say(n, area);
        say(n, topic);
        for (const std::string &l : lines) say(n, l);
        return say(n, "/s");
    }
    // Whether `out` holds `what`, the blanks that pad a message's arguments
    // and the line ends where the screen's edge broke a message left out
    // (the test messages of a list run on along one row).
    static bool has(const std::string &out, const std::string &what) { return squeezed(out).find(what) != std::string::npos; }
    // Inside each <...> message, drops line breaks and padding blanks: a blank is dropped when it
    // would follow '|' or start the output, or when a blank, '|' or '>' comes next. For example
    // "<13|1 |General  | 0|" becomes "<13|1|General|0|", while the blank in "Secret modem" stays
    // because 'm' follows it; text outside messages, such as post bodies, passes unchanged.
    static std::string squeezed(const std::string &out) {
        std::string s;
        bool in_message = false;
        for (size_t i = 0; i < out.size(); ++i) {
            char c = out[i];
            // The '<' and '>' themselves are kept, so the patterns match whole messages.
            if (c == '<') in_message = true;
            if (c == '>') in_message = false;
            if (in_message && c == '\n') continue;
            if (in_message && c == ' ' && (s.empty() || s.back() == '|' || (i + 1 < out.size() && (out[i + 1] == ' ' || out[i + 1] == '|' || out[i + 1] == '>'))))
                continue;
            s += c;
        }
        return s;
    }
    Bbs bbs;
};

// Guest's L shows General and Open but not Staff; picking Staff by name or by its number 2 answers
// as for an unknown area, and writing in General is refused by its key.
TEST_F(Forums, KeysGateWhichAreasACallerSeesReadsAndWritesIn) {
    int guest = enter("Guest", "secret2");
    std::string list = say(guest, "L");
    EXPECT_TRUE(has(list, "<13|1|General|0|0|Talk>")) << list;
    EXPECT_TRUE(has(list, "<13|3|Open|0|0|>")) << list;
    EXPECT_FALSE(has(list, "Staff")) << list;
    say(guest, "P");
    EXPECT_TRUE(has(say(guest, "General"), "<22|General>"));
    say(guest, "R");
    EXPECT_TRUE(has(say(guest, "Staff"), "<16|Staff>"));  // as if it were not there
    say(guest, "R");
    EXPECT_TRUE(has(say(guest, "2"), "<16|2>"));

    int sysop = enter("Sysop", "secret0");
    EXPECT_TRUE(has(post(sysop, "Staff", "Rota", {"Who is on duty?"}), "<25|1|Staff>"));
    EXPECT_TRUE(has(say(sysop, "L"), "<13|2|Staff|0|1|>"));  // his own post is still new to him
}

// List rows read number, name, new, total and description, so "|0|1|" means nothing new out of one
// post.
TEST_F(Forums, ANewPostReachesTheOthersNewScanOnceAndTheLogOnLineCountsIt) {
    int member = enter("Member", "secret1");
    EXPECT_TRUE(has(post(member, "general", "Hello", {"Hello everyone,", "first post."}), "<25|1|General>"));
    std::string logon;
    int other = enter("Other", "secret3", &logon);
    EXPECT_TRUE(has(logon, "<38|1>")) << logon;
    std::string scan = say(other, "N");
    EXPECT_TRUE(has(scan, "<40|General|1>")) << scan;
    EXPECT_TRUE(has(scan, "<17|1|General|Member|2026-12-11 12:00|Hello>Hello everyone,\nfirst post.\n")) << scan;
    EXPECT_TRUE(has(scan, "<18>")) << scan;
    // A bare Enter at the more-prompt moves past the last new post and ends the scan.
    EXPECT_TRUE(has(say(other, ""), "<21>"));  // the end of the scan
    EXPECT_TRUE(has(say(other, "N"), "<21>"));  // read once, not again
    bbs.hang_up(other);
    other = enter("Other", "secret3", &logon);
    EXPECT_FALSE(has(logon, "<38|")) << logon;
    // His own post is not new to him; another's is until he marks all read.
    EXPECT_TRUE(has(say(member, "L"), "<13|1|General|0|1|Talk>"));
    say(other, "P");
    say(other, "General");
    say(other, "Re");
    say(other, "hello to you");
    say(other, "/s");
    // Other's reply is new to Member, giving 1 new of 2; A then marks the area read.
    EXPECT_TRUE(has(say(member, "L"), "<13|1|General|1|2|Talk>"));
    say(member, "A");
    EXPECT_TRUE(has(say(member, "L"), "<13|1|General|0|2|Talk>"));
}

TEST_F(Forums, AReplyBeginsWithThePostQuotedAndJoinsItsThread) {
    int member = enter("Member", "secret1");
    post(member, "General", "Question", {"Where is the file area?"});
    int other = enter("Other", "secret3");
    say(other, "N");
    std::string editor = say(other, "R");
    // The two starting lines are the attribution "Member wrote:" and the quoted line, which /L
    // lists with "> " in front.
    EXPECT_TRUE(has(editor, "(2 lines to begin with; /L lists them.)")) << editor;
    EXPECT_TRUE(has(say(other, "/L"), "> Where is the file area?")) ;
    say(other, "Under F on the menu.");
    EXPECT_TRUE(has(say(other, "/s"), "<25|2|General>"));
    std::string scan = say(member, "N");
    EXPECT_TRUE(has(scan, "<17|2|General|Other|2026-12-11 12:00|Re: Question>Member wrote:\n> Where is the file area?\n"
                          "Under F on the menu.\n")) << scan;
    // The thread, from its first post.
    say(member, "Q");
    // Q leaves the reader, R then General opens the area at its first post, and T follows the
    // thread.
    say(member, "R");
    say(member, "General");
    std::string thread = say(member, "T");
    EXPECT_TRUE(has(thread, "<17|2|General|Other")) << thread;
    EXPECT_TRUE(has(say(member, ""), "<42>"));
}

TEST_F(Forums, ARepliedByMailPostGoesToItsAuthorOnly) {
    int member = enter("Member", "secret1");
    post(member, "General", "Selling", {"A modem, 2400 baud."});
    int other = enter("Other", "secret3");
    say(other, "N");
    say(other, "E");
    say(other, "How much?");
    // E answers by mail, so the post's author gets a message with a "Re: " subject and the area
    // gains nothing.
    EXPECT_TRUE(has(say(other, "/s"), "<39|Member>"));
    ASSERT_EQ(bbs.mail_to("Member").size(), 1u);
    EXPECT_EQ(bbs.mail_to("Member")[0].subject, "Re: Selling");
    EXPECT_TRUE(has(say(other, "N"), "<21>"));  // nothing was posted
}

TEST_F(Forums, LengthAndRateLimitsRefuseWithAReason) {
    int member = enter("Member", "secret1");
    EXPECT_TRUE(has(post(member, "General", "Short", {"hi"}), "<27|3|General|5>"));  // "hi\n"
    // The editor takes no more than the area's length.
    say(member, "P");
    say(member, "General");
    say(member, "Long");
    std::string full;
    // Ten 30-character lines make 310 characters against General's MAX_LENGTH of 200, so the
    // editor reports it is full before the last line; what it kept is still saved.
    for (int i = 0; i < 10; ++i) full = say(member, std::string(30, 'x'));
    EXPECT_TRUE(has(full, "The text is full")) << full;
    // The refused "hi" used no number, so this first saved post is 1.
    EXPECT_TRUE(has(say(member, "/s"), "<25|1|General>"));
    post(member, "Open", "Two", {"second post"});
    EXPECT_TRUE(has(post(member, "Open", "Three", {"third post"}), "<25|3|Open>"));
    say(member, "P");
    // The posts numbered 1, 2 and 3 all fall within one minute, so a fourth is refused as soon as
    // the area is picked.
    EXPECT_TRUE(has(say(member, "Open"), "<23|3>"));  // three a minute
    // 61 seconds moves the clock past the one-minute window, so the next post is accepted as
    // number 4.
    bbs.advance(61);
    std::string fourth = say(member, "P");
    fourth += say(member, "Open");
    fourth += say(member, "Four");
    fourth += say(member, "fourth post");
    fourth += say(member, "/s");
    EXPECT_TRUE(has(fourth, "<25|4|Open>")) << fourth;
}

TEST_F(Forums, APostLongerThanTheScreenIsShownAPageAtATime) {
    int member = enter("Member", "secret1");
    std::vector<std::string> lines;
    for (int i = 1; i <= 40; ++i) lines.push_back("row " + std::to_string(i));
    post(member, "Open", "Long", lines);
    int other = enter("Other", "secret3");
    std::string first = say(other, "N");
    // Forty rows overflow one page, so the more-prompt follows row 21.
    EXPECT_TRUE(has(first, "row 21\n<18>")) << first;  // 24 rows: the two of the header, 21 of text, the prompt
    EXPECT_FALSE(has(first, "row 22"));
    bbs.hang_up(other);
    other = enter("Other", "secret3");
    // Hanging up partway through leaves the post unread, so it is still counted new and the next
    // scan shows it again.
    EXPECT_TRUE(has(say(other, "L"), "<13|3|Open|1|1|>"));  // not read to its end: still new
    say(other, "N");
    // Enter shows the rest, rows 22 to 40; Q after the end then leaves the post counted as read.
    std::string rest = say(other, "");
    EXPECT_TRUE(has(rest, "row 22\n")) << rest;
    EXPECT_TRUE(has(rest, "row 40\n")) << rest;
    say(other, "Q");
    EXPECT_TRUE(has(say(other, "L"), "<13|3|Open|0|1|>"));
}

TEST_F(Forums, APostIsWrappedToTheReadersWidth) {
    account_record narrow;
    ASSERT_TRUE(bbs.read_account("Other", narrow));
    // Other's account is narrowed before he signs on, so his reader wraps at 30 columns.
    narrow.screen_width = 30;
    bbs.write_account(narrow);
    int member = enter("Member", "secret1");
    post(member, "Open", "Wide", {"one two three four five six seven eight nine ten eleven twelve thirteen"});
    int other = enter("Other", "secret3");
    std::string page = say(other, "N");
    size_t body = page.find("Wide>");
    ASSERT_NE(body, std::string::npos) << page;
    // 5 is the length of "Wide>"; the slice runs from the header's end to the more-prompt.
    std::string rows = page.substr(body + 5, page.find("<18>") - body - 5);
    // The header's test message runs on along the body's first row, so the
    // host breaks that row again at her edge; the post's own rows follow.
    EXPECT_EQ(rows, "one two\nthree four five six\nseven eight nine ten eleven\ntwelve thirteen\n\n");
}

TEST_F(Forums, SearchFindsPostsOfTheCallersAreasBestFirst) {
    int sysop = enter("Sysop", "secret0");
    post(sysop, "Staff", "Secret modem", {"The modem password."});
    int member = enter("Member", "secret1");
    post(member, "General", "Modem", {"My modem modem modem hangs."});
    post(member, "Open", "Other", {"Nothing about it"});
    post(member, "Open", "Modem too", {"A modem that hangs up sometimes."});
    say(member, "S");
    std::string found = say(member, "modem \"hangs");
    // Rows read number, post id, area, author and subject; post 2, whose text repeats "modem",
    // ranks above post 4, "Other" matches nothing, and the Staff post is hidden from a USER
    // caller.
    EXPECT_TRUE(has(found, "<30|1|2|General|Member|Modem><30|2|4|Open|Member|Modem too>")) << found;
    EXPECT_FALSE(has(found, "Staff"));
    // Picking row 2 opens that result's post, number 4.
    std::string shown = say(member, "2");
    EXPECT_TRUE(has(shown, "<17|4|Open|Member|2026-12-11 12:00|Modem too>")) << shown;
    say(member, "Q");
    say(member, "S");
    EXPECT_TRUE(has(say(member, "zebra"), "<31|zebra>"));
}

TEST_F(Forums, AuthorsDeleteTheirOwnPostsForAWhileAndModeratorsAnyWithAnAuditEntry) {
    int member = enter("Member", "secret1");
    post(member, "Open", "Oops", {"wrong area"});
    post(member, "Open", "Later", {"kept for now"});
    int other = enter("Other", "secret3");
    say(other, "R");
    say(other, "Open");
    // Other cannot delete Member's post; the answer carries the 60-minute window.
    EXPECT_TRUE(has(say(other, "D"), "<35|60>"));  // not his
    say(member, "R");
    say(member, "Open");
    EXPECT_TRUE(has(say(member, "D"), "<34|1>"));
    say(member, "Q");
    // 61 × 60 = 3660 seconds, one minute past the 60-minute window, so Member's delete of post 2
    // is now refused.
    bbs.advance(61 * 60);
    say(member, "R");
    say(member, "Open");
    EXPECT_TRUE(has(say(member, "D"), "<35|60>"));  // too late
    say(member, "Q");

    int sysop = enter("Sysop", "secret0");
    say(sysop, "R");
    std::string read = say(sysop, "Open");
    // A SYSOP reader gets the moderator's more-prompt instead of the plain one.
    EXPECT_TRUE(has(read, "<19>")) << read;
    EXPECT_TRUE(has(say(sysop, "K"), "<37|locked>"));
    say(other, "Q");
    say(other, "R");
    say(other, "Open");
    // Once the thread is locked, Other's reply is refused, and his K is refused as for moderators
    // only.
    EXPECT_TRUE(has(say(other, "R"), "<28>"));
    EXPECT_TRUE(has(say(other, "K"), "<41>"));
    say(sysop, "M");
    EXPECT_TRUE(has(say(sysop, "General"), "<36|2|General>"));
    say(sysop, "Q");
    say(sysop, "R");
    say(sysop, "General");
    EXPECT_TRUE(has(say(sysop, "D"), "<34|2>"));
    // Each moderator action leaves one audit entry naming the moderator, the post and the areas
    // involved.
    EXPECT_EQ(details(bbs, "FORUM THREAD LOCKED"), std::vector<std::string>{"By Sysop: thread #2 in Open"});
    EXPECT_EQ(details(bbs, "FORUM POST MOVED"), std::vector<std::string>{"By Sysop: #2 from Open to General"});
    EXPECT_EQ(details(bbs, "FORUM POST DELETED"), std::vector<std::string>{"By Sysop: #2 in General by Member"});
}

TEST(ForumsStart, AFaultyAreaListStopsStartUpWithItsLine) {
    BbsOptions o;
    o.plugins = {"KRVFORUM"};
    o.start = false;
    Bbs bbs(o);
    write_file(bbs.directory() + "/FORUMS.CFG", "AREA=A\nAREA=A\nCOLOUR=red\n");
    EXPECT_FALSE(bbs.start());
    std::string all;
    for (const std::string &e : bbs.start_errors()) all += e + "\n";
    EXPECT_NE(all.find("FORUMS.CFG:2: area A is named twice"), std::string::npos) << all;
    EXPECT_NE(all.find("FORUMS.CFG:3: unknown key 'COLOUR'"), std::string::npos) << all;
}

}  // namespace
