// File Areas on the test driver: areas by key, listings at screen length,
// what is new since the last call, search; downloads charged only when the
// host reports them whole, refused before any byte without the credits or
// past the hourly limit; uploads kept unlisted under clean names.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>

#include "driver.h"
#include "file_areas.h"

using namespace bbs;
using namespace bbs::testing;
namespace fs = std::filesystem;

namespace {

// Areas get their numbers 1 to 3 from this order. GENERAL costs 5 credits a file, GOLD is listed
// only for the GOLD key, and BIG costs 1 credit for each 100 kB begun, with USER needed to
// download and SYSOP to upload.
const char *const kAreas =
    "[GENERAL]\nFOLDER=files/general\nDESCRIPTION=For everyone\nCOST=5\n"
    "[GOLD]\nFOLDER=files/gold\nDESCRIPTION=Members of gold\nLIST_KEY=GOLD\n"
    "[BIG]\nFOLDER=files/big\nDESCRIPTION=Paid by size\nCOST=1\nCOST_PER=100KB\nDOWNLOAD_KEY=USER\nUPLOAD_KEY=SYSOP\n";

class FileAreas : public ::testing::Test {
protected:
    FileAreas() : bbs(options()) {
        // The folders exist before start(), which refuses an area whose folder is missing.
        for (const char *folder : {"files/general", "files/gold", "files/big"}) fs::create_directories(path(folder));
        write_file(path("FILEAREAS.CFG"), kAreas);
        // file1.txt to file5.txt hold 10 to 50 bytes, so file2.txt is the 20 bytes the download
        // messages show.
        for (int i = 1; i <= 5; ++i) put("files/general/file" + std::to_string(i) + ".txt", std::string(i * 10, 'x'));
        write_file(path("files/general/FILES.BBS"), "file1.txt The first\nfile5.txt The fifth of five\n");
        // 250 kB is 256000 bytes, which begins three units of 100 kB: 3 credits.
        put("files/big/large.bin", std::string(250 * 1024, 'b'));
        EXPECT_TRUE(bbs.start());
        account_record a = bbs.add_user("Caller", "secret1");
        a.screen_length = 5;  // three rows of a listing a screen
        a.screen_width = 80;
        // 12 credits pay for two GENERAL downloads at 5 each, leaving 2, too few for a third.
        a.credit_balance = 12;
        bbs.write_account(a);
    }
    static BbsOptions options() {
        BbsOptions o;
        o.plugins = {"KRVFILES"};
        // The board stays stopped so the constructor can write the files that start() reads.
        o.start = false;
        o.options["krvfiles.mcv"] = {{5, "3"}, {4, "1"}, {7, "0"}};  // 3 transfers an hour, 1 kB of uploads a day
        return o;
    }
    std::string path(const std::string &name) { return bbs.directory() + "/" + name; }
    void put(const std::string &name, const std::string &text) {
        fs::create_directories(fs::path(path(name)).parent_path());
        write_file(path(name), text);
    }
    // Signed on, in the area of that number, with his transfers going by `way`.
    int enter(int area, int way = TRANSFER_BY_PROGRAM) {
        int n = bbs.log_on("Caller", "secret1");
        // The way is set before any command, since the transfer tests check which kind of request
        // the terminal records.
        bbs.terminal().screens[n].way = way;
        bbs.take_output(n);
        // The first input brings up the area list, the second picks an area by number.
        bbs.type(n, "1");
        bbs.type(n, std::to_string(area));
        bbs.take_output(n);
        return n;
    }
    std::string say(int n, const std::string &text) {
        bbs.type(n, text);
        return bbs.take_output(n);
    }
    // Reads the stored account, which shows a charge only after the call has ended.
    int32_t balance() {
        account_record a{};
        bbs.read_account("Caller", a);
        return a.credit_balance;
    }
    int32_t online_balance(int n) { return bbs.line(n).account.credit_balance; }

    Bbs bbs;
};

TEST_F(FileAreas, ShowsOnlyTheAreasHisKeysOpen) {
    int n = bbs.log_on("Caller", "secret1");
    bbs.line(n).account.screen_width = 200;  // the test messages of the list run on along one row
    bbs.take_output(n);
    std::string out = say(n, "1");
    // Hidden areas keep their numbers: GOLD is still 2, so BIG is 3.
    EXPECT_NE(out.find("<11| 1|GENERAL             |For everyone>"), std::string::npos) << out;
    EXPECT_EQ(out.find("GOLD"), std::string::npos) << out;
    EXPECT_NE(out.find("<11| 3|BIG                 |Paid by size>"), std::string::npos) << out;
    // The hidden area is refused both by number and by name, in any case.
    EXPECT_NE(say(n, "2").find("<13>"), std::string::npos);
    EXPECT_NE(say(n, "gold").find("<13>"), std::string::npos);
    EXPECT_NE(say(n, "big").find("<14|BIG|Paid by size>"), std::string::npos);
}

TEST_F(FileAreas, ListsAScreenAtATimeWithDescriptions) {
    int n = enter(1);
    // Three rows to a screen: file1.txt to file3.txt, then a pause.
    std::string first = say(n, "L");
    EXPECT_NE(first.find("<16|GENERAL|5>"), std::string::npos) << first;
    EXPECT_NE(first.find("file1.txt"), std::string::npos);
    EXPECT_NE(first.find("The first"), std::string::npos);
    EXPECT_NE(first.find("file3.txt"), std::string::npos);
    EXPECT_EQ(first.find("file4.txt"), std::string::npos);
    EXPECT_NE(first.find("<17>"), std::string::npos);
    std::string second = say(n, "");
    EXPECT_NE(second.find("file5.txt"), std::string::npos);
    EXPECT_NE(second.find("The fifth of five"), std::string::npos);
    EXPECT_NE(second.find("<15>"), std::string::npos);  // the listing's end: the commands again
    say(n, "L");
    EXPECT_NE(say(n, "x").find("<15>"), std::string::npos);  // stopped after the first screen
}

TEST_F(FileAreas, SearchesNamesAndDescriptions) {
    int n = enter(1);
    // Only file5.txt's description holds the word; no file name does.
    std::string out = say(n, "S fifth");
    EXPECT_NE(out.find("<16|GENERAL|1>"), std::string::npos) << out;
    EXPECT_NE(out.find("file5.txt"), std::string::npos);
    // Without words, S asks for them, and the next line supplies them.
    say(n, "S");
    EXPECT_NE(say(n, "nothing like it").find("<18>"), std::string::npos);
}

TEST_F(FileAreas, NewSinceHisLastCall) {
    // His first call is on 11 December; the next on the 14th. Files dated
    // the 10th are old to him then, one dated the 12th is new.
    int n = bbs.log_on("Caller", "secret1");
    // Hanging up records this call as the last one before the clock moves three days on.
    bbs.hang_up(n);
    bbs.clock().step(3 * 86400);
    auto date = [&](const std::string &name, int day) {
        // Noon of the given day keeps the file's local date on that day in any time zone within 12
        // hours of UTC.
        timeval times[2] = {{(20798L + day - 11) * 86400 + 43200, 0}, {(20798L + day - 11) * 86400 + 43200, 0}};
        utimes(path(name).c_str(), times);
    };
    for (int i = 1; i <= 5; ++i) date("files/general/file" + std::to_string(i) + ".txt", 10);
    date("files/general/file2.txt", 12);
    n = enter(1);
    std::string out = say(n, "N");
    EXPECT_NE(out.find("<16|GENERAL|1>"), std::string::npos) << out;
    EXPECT_NE(out.find("file2.txt"), std::string::npos);
}

TEST_F(FileAreas, DownloadIsChargedOnlyWhenItCompletes) {
    int n = enter(1);
    // Capitals still find the file, and the reply uses its name on disk, its 20 bytes and its cost
    // of 5.
    std::string out = say(n, "D FILE2.TXT");
    EXPECT_NE(out.find("<25|file2.txt|20|5>"), std::string::npos) << out;
    ASSERT_EQ(bbs.terminal().transfers.size(), 1u);
    const ProgramRequest &p = bbs.terminal().transfers[0].program;
    EXPECT_EQ(p.argv.front(), "/usr/bin/sz");
    EXPECT_EQ(p.argv.back(), "file2.txt");
    EXPECT_EQ(p.folder, bbs.directory() + "/files/general");
    EXPECT_EQ(online_balance(n), 12);  // nothing taken while it runs

    // A transfer reported as incomplete costs nothing and writes no audit entry.
    line_transfer_ended(n, false);
    EXPECT_NE(bbs.take_output(n).find("<28|file2.txt>"), std::string::npos);
    EXPECT_EQ(online_balance(n), 12);
    EXPECT_TRUE(details(bbs, "KRV FILE DOWNLOAD").empty());

    say(n, "D file2.txt");
    // Reported complete, the 5 credits are taken: 12 - 5 = 7.
    line_transfer_ended(n, true);
    EXPECT_NE(bbs.take_output(n).find("<27|file2.txt|5|7>"), std::string::npos);
    // The stored balance is read only after the call ends.
    bbs.hang_up(n);
    EXPECT_EQ(balance(), 7);
    std::vector<std::string> audit = details(bbs, "KRV FILE DOWNLOAD");
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_NE(audit[0].find("User-ID: Caller, Area: GENERAL, File: file2.txt, Size: 20 bytes, Credits: 5"),
              std::string::npos);
}

TEST_F(FileAreas, TooFewCreditsIsRefusedBeforeAnythingIsSent) {
    int n = enter(3);  // 250 kB at 1 credit a 100 kB begun: 3 credits
    // The line's own account is the one charged during the call.
    account_record &a = bbs.line(n).account;
    a.credit_balance = 2;
    // 3 needed, 2 held: refused, and no request reaches the terminal.
    EXPECT_NE(say(n, "D large.bin").find("<23|3|2>"), std::string::npos);
    EXPECT_TRUE(bbs.terminal().transfers.empty());
    a.credit_balance = 3;
    EXPECT_NE(say(n, "D large.bin").find("<25|large.bin|256000|3>"), std::string::npos);
    line_transfer_ended(n, true);
    EXPECT_EQ(online_balance(n), 0);
}

TEST_F(FileAreas, AHangUpInTheMiddleCostsNothingAndEndsTheProgram) {
    int n = enter(1);
    say(n, "D file1.txt");
    // Hanging up ends the running program on the terminal.
    bbs.hang_up(n);
    EXPECT_EQ(bbs.terminal().ended_transfers, std::vector<int>{n});
    EXPECT_EQ(balance(), 12);
    line_transfer_ended(n, true);  // too late: the call is gone
    EXPECT_EQ(balance(), 12);
}

TEST_F(FileAreas, TransfersPerHourAreLimited) {
    int n = enter(1);
    for (int i = 0; i < 2; ++i) {
        say(n, "D file1.txt");
        line_transfer_ended(n, true);
    }
    // More credits, so the hourly count alone stops the fourth.
    bbs.line(n).account.credit_balance = 100;
    say(n, "D file1.txt");
    line_transfer_ended(n, true);
    // Refused before any request: the terminal still holds three.
    EXPECT_NE(say(n, "D file1.txt").find("<24|3>"), std::string::npos);
    EXPECT_EQ(bbs.terminal().transfers.size(), 3u);
    bbs.clock().step(3600);
    say(n, "D file1.txt");
    EXPECT_EQ(bbs.terminal().transfers.size(), 4u);
}

TEST_F(FileAreas, NoFileOutsideTheListingIsSent) {
    // A link to a file outside the board and a file in a subfolder: neither is listed, so neither
    // may be sent.
    fs::create_symlink("/etc/passwd", path("files/general/passwd"));
    put("files/general/incoming/waiting.txt", "not accepted yet");
    int n = enter(1);
    // Upward, absolute, linked, nested and descriptions-file names all get the same refusal.
    for (const char *name : {"../../WGSERV.CFG", "passwd", "/etc/passwd", "incoming/waiting.txt", "FILES.BBS"})
        EXPECT_NE(say(n, std::string("D ") + name).find("<21|"), std::string::npos) << name;
    EXPECT_TRUE(bbs.terminal().transfers.empty());
}

TEST_F(FileAreas, AWebCallerGetsALinkThatTypingWithdraws) {
    int n = enter(1, TRANSFER_BY_LINK);
    std::string out = say(n, "D file3.txt");
    EXPECT_NE(out.find("<26|file3.txt|30|5>"), std::string::npos) << out;
    EXPECT_NE(out.find("/download/token"), std::string::npos);
    ASSERT_EQ(bbs.terminal().transfers.size(), 1u);
    // The link is the file's full path in the area folder.
    EXPECT_EQ(bbs.terminal().transfers[0].link, bbs.directory() + "/files/general/file3.txt");
    // Any typing withdraws the link and ends it, with nothing charged.
    EXPECT_NE(say(n, "").find("<28|file3.txt>"), std::string::npos);
    EXPECT_EQ(bbs.terminal().ended_transfers, std::vector<int>{n});
    say(n, "D file3.txt");
    line_transfer_ended(n, true);
    // A completed link is charged like a program transfer: 12 - 5 = 7.
    EXPECT_EQ(online_balance(n), 7);
}

TEST_F(FileAreas, AWebLinkExpires) {
    int n = enter(1, TRANSFER_BY_LINK);
    say(n, "D file3.txt");
    // After 301 seconds the link has been withdrawn, and nothing is charged.
    bbs.advance(301, 1);
    EXPECT_NE(bbs.take_output(n).find("<28|file3.txt>"), std::string::npos);
    EXPECT_EQ(online_balance(n), 12);
}

TEST_F(FileAreas, UploadsLandUnlistedUnderNamesThatOverwriteNothing) {
    // The Sysop holds SYSOP, which BIG asks for uploads.
    account_record op = bbs.add_user("Sysop", "secret1", "SYSOP");
    (void)op;
    int n = bbs.log_on("Sysop", "secret1");
    bbs.terminal().screens[n].way = TRANSFER_BY_PROGRAM;
    bbs.type(n, "1");
    bbs.type(n, "3");
    // new.txt is already taken, so this upload needs another name.
    put("files/big/incoming/new.txt", "an earlier upload");
    EXPECT_NE(say(n, "U").find("<30|1>"), std::string::npos);  // today's kilobyte is the limit
    ASSERT_EQ(bbs.terminal().transfers.size(), 1u);
    const ProgramRequest &p = bbs.terminal().transfers[0].program;
    EXPECT_EQ(p.argv.front(), "/usr/bin/rz");
    EXPECT_EQ(p.max_file_bytes, 1024);
    // What rz received, in its private folder.
    write_file(p.folder + "/new.txt", "hello");
    // Leading dots are dropped and the space becomes '_'.
    write_file(p.folder + "/..evil name", "x");
    line_transfer_ended(n, true);
    // Two files kept, 5 + 1 = 6 bytes.
    EXPECT_NE(bbs.take_output(n).find("<31|2|6>"), std::string::npos);
    EXPECT_EQ(read_file(path("files/big/incoming/new.txt")), "an earlier upload");
    EXPECT_EQ(read_file(path("files/big/incoming/new.txt.1")), "hello");
    EXPECT_EQ(read_file(path("files/big/incoming/evil_name")), "x");
    EXPECT_FALSE(fs::exists(p.folder));
    // Uploads wait in incoming, a subfolder that the listing does not show.
    std::string listing = say(n, "L");
    EXPECT_EQ(listing.find("new.txt"), std::string::npos) << listing;
    // A broken upload keeps nothing; the day's kilobytes are not all used.
    say(n, "U");
    write_file(bbs.terminal().transfers[1].program.folder + "/part.bin", "half");
    // A partial file is written, then the transfer is reported as failed.
    line_transfer_ended(n, false);
    EXPECT_NE(bbs.take_output(n).find("<32>"), std::string::npos);
    EXPECT_FALSE(fs::exists(path("files/big/incoming/part.bin")));
}

TEST_F(FileAreas, AWebCallerUploadsThroughALinkUnderTheSameRules) {
    bbs.add_user("Sysop", "secret1", "SYSOP");
    int n = bbs.log_on("Sysop", "secret1");
    bbs.terminal().screens[n].way = TRANSFER_BY_LINK;
    bbs.type(n, "1");
    bbs.type(n, "3");
    std::string out = say(n, "U");
    EXPECT_NE(out.find("<38|1>"), std::string::npos) << out;
    EXPECT_NE(out.find("/upload/token"), std::string::npos) << out;
    ASSERT_EQ(bbs.terminal().transfers.size(), 1u);
    const UploadOffer &offer = bbs.terminal().transfers[0].upload;
    // The web offer has the same 1 kB cap as rz.
    EXPECT_EQ(offer.max_bytes, 1024);
    // The receiving folder is dot-named inside incoming, so listings skip it.
    EXPECT_EQ(offer.folder.rfind(path("files/big/incoming/.receiving-"), 0), 0u) << offer.folder;
    // What the link received, in its private folder.
    write_file(offer.folder + "/report.txt", "by the web");
    line_transfer_ended(n, true);
    EXPECT_NE(bbs.take_output(n).find("<31|1|10>"), std::string::npos);
    EXPECT_EQ(read_file(path("files/big/incoming/report.txt")), "by the web");
    EXPECT_FALSE(fs::exists(offer.folder));
    EXPECT_EQ(say(n, "L").find("report.txt"), std::string::npos);
    // Typing withdraws the next link, and what had come of it is not kept.
    say(n, "U");
    ASSERT_EQ(bbs.terminal().transfers.size(), 2u);
    std::string second = bbs.terminal().transfers[1].upload.folder;
    write_file(second + "/half.txt", "half");
    // An empty line withdraws the link, and the half-written file goes with its folder.
    EXPECT_NE(say(n, "").find("<32>"), std::string::npos);
    EXPECT_EQ(bbs.terminal().ended_transfers, std::vector<int>{n});
    EXPECT_FALSE(fs::exists(path("files/big/incoming/half.txt")));
    EXPECT_FALSE(fs::exists(second));
}

TEST_F(FileAreas, UploadNeedsTheAreasKey) {
    // Caller holds USER, not SYSOP: he may download from BIG but not upload.
    int n = enter(3);
    EXPECT_NE(say(n, "U").find("<22>"), std::string::npos);
    EXPECT_TRUE(bbs.terminal().transfers.empty());
}

TEST(FileAreasStart, AFaultyAreasFileStopsTheBoard) {
    BbsOptions o;
    o.plugins = {"KRVFILES"};
    o.start = false;
    Bbs bbs(o);
    write_file(bbs.directory() + "/FILEAREAS.CFG", "[A]\nFOLDER=files/a\nCOST=lots\n[B]\nFOLDER=missing\n");
    // Both faults are reported, not just the first.
    EXPECT_FALSE(bbs.start());
    std::string all;
    for (const std::string &e : bbs.start_errors()) all += e + "\n";
    EXPECT_NE(all.find("FILEAREAS.CFG:3: COST=lots"), std::string::npos) << all;
    EXPECT_NE(all.find("there is no folder missing"), std::string::npos) << all;
}

}  // namespace
