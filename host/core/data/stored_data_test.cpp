// The host's stored data on the test driver: files private whatever the
// umask, a file held busy by another program never taken for an absent
// account, damaged or emptied files refused at start, and a mailbox of any
// size listed a page at a time.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "data/datafile.h"
#include "driver.h"

using namespace bbs;
using namespace bbs::testing;

namespace {

mode_t mode_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string joined(const std::vector<std::string> &lines) {
    std::string all;
    for (const std::string &l : lines) all += l + "\n";
    return all;
}

TEST(PrivateFiles, TheHostsFilesAreItsOwnersAloneWhateverTheUmask) {
    for (mode_t mask : {022, 000}) {
        mode_t before = umask(mask);
        {
            Bbs bbs;
            bbs.add_user("Alice", "secret1");
            int n = bbs.connect();
            bbs.type(n, "Nobody");  // an audit entry: AUDIT.TXT is made
            for (const char *name : {"BBSHOST.DB", "ACCBB.DAT", "AUDIT.TXT"})
                EXPECT_EQ(mode_of(bbs.directory() + "/" + name), 0600u) << name << " under umask " << mask;
            EXPECT_TRUE(files_open_to_others(bbs.directory()).empty()) << joined(files_open_to_others(bbs.directory()));

            // One made readable by hand is named, with the mending command.
            chmod((bbs.directory() + "/ACCBB.DAT").c_str(), 0644);
            chmod(bbs.directory().c_str(), 0755);
            std::vector<std::string> found = files_open_to_others(bbs.directory());
            ASSERT_EQ(found.size(), 2u) << joined(found);
            EXPECT_TRUE(has(found[0], "chmod 700 " + bbs.directory())) << found[0];
            EXPECT_TRUE(has(found[1], "mode 0644") && has(found[1], "chmod 600 " + bbs.directory() + "/ACCBB.DAT"))
                << found[1];
        }
        umask(before);
    }
}

// Another program's connection that holds a file in an exclusive
// transaction, as the operator's sqlite3 shell does after BEGIN EXCLUSIVE.
class Holder {
public:
    explicit Holder(const std::string &path) {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK) << path;
    }
    ~Holder() { release(); }
    void release() {
        if (db_ == nullptr) return;
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
        db_ = nullptr;
    }

private:
    sqlite3 *db_ = nullptr;
};

class BusyFiles : public ::testing::Test {
protected:
    BusyFiles() { bbs.add_user("Alice", "secret1"); }
    std::string path(const char *name) { return bbs.directory() + "/" + name; }
    Bbs bbs;
};

TEST_F(BusyFiles, ABusyAccountFileIsNeverTakenForAnAbsentUser) {
    Holder holder(path("ACCBB.DAT"));
    int n = bbs.connect();
    bbs.take_output(n);
    bbs.type(n, "Alice");
    std::string out = bbs.take_output(n);
    EXPECT_TRUE(has(out, "busy")) << out;
    EXPECT_FALSE(has(out, "no user")) << out;
    EXPECT_EQ(bbs.line(n).call.logon.failed_tries, 0);  // not a failed try of his
    EXPECT_EQ(bbs.line(n).road, Road::AskUserId);

    // A sign-up is not told that a user-ID is free, nor that it is taken.
    int m = bbs.connect();
    bbs.type(m, "NEW");
    bbs.take_output(m);
    bbs.type(m, "Alice");
    out = bbs.take_output(m);
    EXPECT_TRUE(has(out, "busy")) << out;
    EXPECT_FALSE(has(out, "password")) << out;
    EXPECT_EQ(bbs.line(m).road, Road::NewUserId);
    EXPECT_EQ(details(bbs, "DATA FILE BUSY").size(), 1u);  // one entry for the minute

    holder.release();
    bbs.type(n, "Alice");
    bbs.type(n, "secret1");
    EXPECT_TRUE(bbs.line(n).call.signed_on) << bbs.take_output(n);
    bbs.type(m, "Alice");
    EXPECT_TRUE(has(bbs.take_output(m), "taken"));
    bbs.type(m, "Bob");
    bbs.type(m, "pass1");
    bbs.type(m, "pass1");
    EXPECT_TRUE(bbs.line(m).call.signed_on) << bbs.take_output(m);
    account_record bob;
    EXPECT_TRUE(bbs.read_account("Bob", bob));

    bbs.advance(61);  // the minute is over: the event held back is counted
    std::vector<std::string> busy = details(bbs, "DATA FILE BUSY");
    ASSERT_EQ(busy.size(), 2u);
    EXPECT_TRUE(has(busy[1], "1 more like this one")) << busy[1];
}

// A lock held long by another program (the operator's sqlite3 shell in a
// transaction) costs the board's thread one short wait, not a long wait at
// every access of every caller; each caller is told the board is busy.
TEST_F(BusyFiles, ALockHeldLongStallsTheBoardOnlyAMoment) {
    Holder holder(path("ACCBB.DAT"));
    std::vector<int> callers;
    for (int i = 0; i < 3; ++i) callers.push_back(bbs.connect());
    auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 2; ++round)
        for (int n : callers) bbs.type(n, "Alice");
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, std::chrono::milliseconds(500));
    for (int n : callers) EXPECT_TRUE(has(bbs.take_output(n), "busy"));
    holder.release();
    bbs.type(callers[0], "Alice");
    bbs.type(callers[0], "secret1");
    EXPECT_TRUE(bbs.line(callers[0]).call.signed_on) << bbs.take_output(callers[0]);
}

TEST_F(BusyFiles, ABusyPasswordStoreIsNotAWrongPassword) {
    int n = bbs.connect();
    bbs.type(n, "Alice");
    bbs.take_output(n);
    {
        Holder holder(path("BBSHOST.DB"));
        bbs.type(n, "secret1");
        std::string out = bbs.take_output(n);
        EXPECT_TRUE(has(out, "busy")) << out;
        EXPECT_FALSE(has(out, "Wrong password")) << out;
        EXPECT_EQ(bbs.line(n).road, Road::AskPassword);
    }
    bbs.type(n, "secret1");
    EXPECT_TRUE(bbs.line(n).call.signed_on) << bbs.take_output(n);
}

TEST_F(BusyFiles, ASignUpHeldBusyKeepsNothingAndGoesThroughOnceTheFileIsFree) {
    int n = bbs.connect();
    for (const char *text : {"NEW", "Bob", "pass1"}) bbs.type(n, text);
    bbs.take_output(n);
    {
        Holder holder(path("ACCBB.DAT"));
        bbs.type(n, "pass1");
        std::string out = bbs.take_output(n);
        EXPECT_TRUE(has(out, "busy")) << out;
        EXPECT_TRUE(bbs.connected(n));
    }
    account_record bob;
    EXPECT_FALSE(bbs.read_account("Bob", bob));  // no partial account
    bbs.type(n, "pass2");
    bbs.type(n, "pass2");
    ASSERT_TRUE(bbs.line(n).call.signed_on) << bbs.take_output(n);
    EXPECT_TRUE(bbs.read_account("Bob", bob));
    bbs.hang_up(n);
    EXPECT_EQ(bbs.log_on("Bob", "pass2", 1), 1);
    EXPECT_TRUE(bbs.line(1).call.signed_on);
}

TEST_F(BusyFiles, AWriteBackHeldBusyAtHangUpGoesThroughOnceTheFileIsFree) {
    int n = bbs.log_on("Alice", "secret1");
    ASSERT_TRUE(bbs.line(n).call.signed_on);
    {
        Holder holder(path("ACCBB.DAT"));
        bbs.hang_up(n);
        bbs.advance(2);  // still held: tried again, and kept
    }
    bbs.advance(1);
    account_record alice;
    ASSERT_TRUE(bbs.read_account("Alice", alice));
    EXPECT_EQ(alice.total_calls, 1);
}

// Start-up with a damaged or emptied file refuses, names the file and says
// what to do, and leaves the file as it found it.
TEST(DamagedFiles, StartRefusesWithTheFileTheFaultAndWhatToDo) {
    struct Case {
        const char *name;
        const char *file;
        std::function<void(const std::string &)> damage;
        const char *fault;
    };
    auto truncate_to = [](double part) {
        return [part](const std::string &path) {
            std::error_code ec;
            auto size = std::filesystem::file_size(path, ec);
            std::filesystem::resize_file(path, static_cast<uintmax_t>(static_cast<double>(size) * part), ec);
        };
    };
    const Case cases[] = {
        {"emptied to 0 bytes", "ACCBB.DAT", truncate_to(0), "held 2"},
        {"removed", "ACCBB.DAT", [](const std::string &p) { unlink(p.c_str()); }, "held 2"},
        {"cut in half", "ACCBB.DAT", truncate_to(0.5), "ACCBB.DAT"},
        {"random bytes", "ACCBB.DAT",
         [](const std::string &p) { write_file(p, std::string(4096, '\x5a') + "not a database"); }, "not a database"},
        {"another table", "ACCBB.DAT",
         [](const std::string &p) {
             unlink(p.c_str());
             sqlite3 *db = nullptr;
             sqlite3_open(p.c_str(), &db);
             sqlite3_exec(db, "CREATE TABLE other(x); INSERT INTO other VALUES(1)", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         },
         "not a record file"},
        {"the host's database emptied", "BBSHOST.DB", truncate_to(0), "BBSHOST.DB"},
    };
    for (const Case &c : cases) {
        Bbs bbs;
        bbs.add_user("Alice", "secret1");
        bbs.add_user("Bob", "secret2");
        bbs.stop();
        std::string path = bbs.directory() + "/" + c.file;
        c.damage(path);
        bool existed = std::filesystem::exists(path);
        std::string before = read_file(path);
        for (int start = 1; start <= 2; ++start) {  // refused again: the first refusal changed nothing that counts
            EXPECT_FALSE(bbs.start()) << c.name << ", start " << start;
            std::string errors = joined(bbs.start_errors());
            EXPECT_TRUE(has(errors, c.file) && has(errors, c.fault)) << c.name << ": " << errors;
            EXPECT_TRUE(has(errors, "backup")) << c.name << ": " << errors;
            bbs.stop();
        }
        // A record file is left as it was found (BBSHOST.DB gains the
        // host's empty tables).
        if (std::string(c.file) != "BBSHOST.DB") {
            EXPECT_EQ(std::filesystem::exists(path), existed) << c.name;
            EXPECT_TRUE(read_file(path) == before) << c.name << ": the file was changed";
        }
    }
}

TEST(DamagedFiles, AFileAPlugInEmptiedWhileServedIsTakenAsItIsAtTheNextStart) {
    Bbs bbs;
    bbs.add_user("Alice", "secret1");
    bbs.stop();
    ASSERT_TRUE(bbs.start());
    {
        CallTransaction t;
        account_record a;
        dfaSetBlk(accbb);
        ASSERT_TRUE(dfaAcqLock(&a, "Alice", 0, DFA_GET_EQUAL, 0));
        ASSERT_TRUE(dfaDelete());
        dfaRstBlk();
    }
    bbs.stop();  // what the file holds at a clean stop is what the next start expects
    EXPECT_TRUE(bbs.start()) << joined(bbs.start_errors());
}

TEST(MailList, AMailboxOfAnySizeIsListedAPageAtATime) {
    Bbs bbs;
    bbs.add_user("Root", "secret2", "SYSOP");
    {
        CallTransaction t;
        for (int i = 1; i <= 10000; ++i)
            ASSERT_TRUE(store_mail("Flooder", "Root", "Flood " + std::to_string(i), "text", 0));
    }
    int n = bbs.log_on("Root", "secret2");
    EXPECT_TRUE(has(bbs.take_output(n), "10000 unread mail"));
    bbs.type(n, "m");
    std::string page = bbs.take_output(n);
    // A screen of 24 lines: a blank line and the heading, 20 mails, the
    // "more" line and the prompt.
    EXPECT_TRUE(has(page, "(1-20 of 10000)")) << page;
    EXPECT_TRUE(has(page, "Flood 20 ") && !has(page, "Flood 21 ")) << page;
    EXPECT_TRUE(has(page, "-- More: Enter"));
    EXPECT_LT(page.size(), 2048u);
    bbs.type(n, "");
    page = bbs.take_output(n);
    EXPECT_TRUE(has(page, "(21-40 of 10000)") && has(page, "Flood 40 ")) << page;
    bbs.type(n, "10000");  // any number, on the page or not
    page = bbs.take_output(n);
    EXPECT_TRUE(has(page, "Subject: Flood 10000")) << page;
    EXPECT_TRUE(has(page, "(21-40 of 10000)")) << page;  // back to the page he was on
    bbs.type(n, "d 1");
    EXPECT_TRUE(has(bbs.take_output(n), "of 9999)"));
    bbs.type(n, "q");
    EXPECT_EQ(bbs.line(n).road, Road::Menu);
}

}  // namespace
