// Log-on and sign-up on the test driver: the user-ID and password checks
// in their chains, the hooks and routines in their order, wrong passwords,
// the new-user form, and one account never on two lines.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "callers.h"
#include "data/datafile.h"
#include "gate/hash_pool.h"

using namespace bbs;
using namespace bbs::testing;

namespace {

TEST_F(Callers, ChainedPasswordChecksRunLastLoadedFirst) {
    bbs.log_on("Alice", "secret1");
    EXPECT_EQ(details(bbs, "TEST CHKPSW"), (std::vector<std::string>{"KRVTSTB", "KRVTSTA"}));
    EXPECT_EQ(check_chain(true), (std::vector<std::string>{"KRVTSTB", "KRVTSTA", "host"}));
}

TEST(Chains, ReversingTheLinesReversesTheChain) {
    Bbs bbs(with_plugins({"KRVTSTB", "KRVTSTA"}));
    bbs.add_user("Alice", "secret1");
    bbs.log_on("Alice", "secret1");
    EXPECT_EQ(details(bbs, "TEST CHKPSW"), (std::vector<std::string>{"KRVTSTA", "KRVTSTB"}));
}

TEST_F(Callers, LogOnRunsLogOnRoutinesAndShowsTheMenu) {
    int n = bbs.log_on("Root", "secret2");
    std::string out = bbs.take_output(n);
    EXPECT_NE(out.find("<13|KRVTSTA><13|KRVTSTB>"), std::string::npos) << out;
    EXPECT_NE(out.find("Main menu"), std::string::npos);
    EXPECT_EQ(bbs.line(n).session.session_class, SESSION_SIGNED_ON);
    // Alice has no SYSOP key: no notice.
    int m = bbs.log_on("Alice", "secret1");
    EXPECT_EQ(bbs.take_output(m).find("<13|"), std::string::npos);
}

TEST_F(Callers, ThreeWrongPasswordsEndTheCallWithAnAuditEntry) {
    int n = bbs.connect();
    for (int i = 0; i < 3; ++i) {
        bbs.type(n, "Alice");
        bbs.type(n, "wrong");
    }
    EXPECT_FALSE(bbs.connected(n));
    EXPECT_EQ(details(bbs, "LOG-ON FAILED").size(), 1u);
    EXPECT_TRUE(details(bbs, "TEST HANGUP").empty());  // never signed on: no hang-up routines
}

TEST_F(Callers, NewUserSignsUpWithTheDefaultClass) {
    int n = bbs.connect();
    bbs.type(n, "new");
    bbs.type(n, "Bob Smith");
    bbs.type(n, "pass1234");
    bbs.type(n, "pass1234");
    EXPECT_NE(bbs.take_output(n).find("Welcome, Bob Smith!"), std::string::npos);
    account_record a;
    ASSERT_TRUE(bbs.read_account("BOB SMITH", a));
    EXPECT_STREQ(a.class_name, "DEMO");
    bbs.type(n, "g");
    EXPECT_FALSE(bbs.connected(n));
    int m = bbs.log_on("bob smith", "pass1234");
    EXPECT_TRUE(bbs.connected(m));
    EXPECT_EQ(bbs.line(m).session.session_class, SESSION_SIGNED_ON);
}

TEST_F(Callers, ARefusedNewUserIdIsToldWhatAUserIdHolds) {
    int n = bbs.connect();
    bbs.type(n, "new");
    for (const auto &[typed, why] : std::vector<std::pair<std::string, std::string>>{
             {"Zo\xc3\xab M\xc3\xbcller", "it may hold only the letters A to Z (no accents), digits and blanks"},
             {"-Bob", "it must begin with a letter or a digit"},
             {std::string(30, 'x'), "it is longer than 29 letters"}}) {
        bbs.take_output(n);
        bbs.type(n, typed);
        std::string out = bbs.take_output(n);
        std::replace(out.begin(), out.end(), '\n', ' ');  // as wrapped to the screen
        EXPECT_NE(out.find("That is not a user-ID: " + why + ". Choose another:"), std::string::npos) << out;
    }
    bbs.type(n, "Zoe Muller");
    EXPECT_NE(bbs.take_output(n).find("Choose a password"), std::string::npos);
}

TEST_F(Callers, AUserAlreadyOnLineIsRefused) {
    bbs.log_on("Alice", "secret1");
    int m = bbs.connect();
    bbs.type(m, "alice");
    EXPECT_NE(bbs.take_output(m).find("already on-line"), std::string::npos);
}

// A check in the chain that lets a user-ID through while it is signed on at
// another line (the host's own refuses it) still never puts one account on
// two lines: the password is refused as the account being on-line.
TEST_F(Callers, OneAccountIsNeverSignedOnAtTwoLines) {
    int waiting = bbs.connect();
    bbs.type(waiting, "Alice");                        // at the password prompt
    int other = bbs.log_on("Root", "secret2");
    stlcpy(bbs.line(other).account.user_id, "Alice",   // as if a check had let Alice through there
           sizeof bbs.line(other).account.user_id);
    bbs.take_output(waiting);
    bbs.type(waiting, "secret1");
    EXPECT_NE(bbs.take_output(waiting).find("already on-line"), std::string::npos);
    EXPECT_FALSE(bbs.line(waiting).call.signed_on);
    EXPECT_STREQ(bbs.line(waiting).account.user_id, "(Logging on)");
}

// Two callers signing up under one new user-ID: the second to finish is
// asked for another, and the first's account and password stand.
TEST_F(Callers, NoNewAccountOverwritesAnother) {
    int a = bbs.connect(), b = bbs.connect();
    for (int n : {a, b}) {
        bbs.type(n, "NEW");
        bbs.type(n, "Zed");
    }
    for (const char *text : {"zedpass1", "zedpass1"}) bbs.type(a, text);
    for (const char *text : {"other22", "other22"}) bbs.type(b, text);
    EXPECT_TRUE(bbs.line(a).call.signed_on);
    EXPECT_FALSE(bbs.line(b).call.signed_on);
    EXPECT_NE(bbs.take_output(b).find("taken a moment ago"), std::string::npos);
    bbs.type(b, "Zoe");
    bbs.type(b, "other22");
    bbs.type(b, "other22");
    EXPECT_TRUE(bbs.line(b).call.signed_on);
    bbs.hang_up(a);
    EXPECT_TRUE(bbs.line(bbs.log_on("Zed", "zedpass1")).call.signed_on) << "the first sign-up's password stands";
}

// Sign-ups whose hashes come back together are made in one commit. Read
// from another connection, as a crash would leave the files: what is there
// is what a crash keeps.
struct SignUpCrowd : ::testing::Test {
    static BbsOptions inline_hashing() {
        BbsOptions o = with_plugins({"KRVTSTA"});
        o.settings["HASH_THREADS"] = "0";  // every hash waits for the next batch: the group is known
        return o;
    }
    SignUpCrowd() : bbs(inline_hashing()) {}

    // Brings each caller to the last step of the form, then types the
    // password again on every line at once and lets the hashes come back.
    std::vector<int> sign_up(const std::vector<std::string> &user_ids) {
        std::vector<int> lines;
        for (const std::string &user_id : user_ids) {
            int n = bbs.connect();
            for (const char *text : {"NEW", user_id.c_str(), "crowdpw1"}) bbs.type(n, text);
            lines.push_back(n);
        }
        for (int n : lines) line_input(n, "crowdpw1");
        wait_for_hashes();
        return lines;
    }

    // Whether the account and its password are in the files, committed.
    bool on_disk(const std::string &user_id) {
        sqlite3 *db = nullptr;
        bool found = false;
        if (sqlite3_open_v2(find_file_ignoring_case("BBSHOST.DB").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
                SQLITE_OK &&
            sqlite3_exec(db, ("ATTACH '" + find_file_ignoring_case("ACCBB.DAT") + "' AS accounts").c_str(), nullptr,
                         nullptr, nullptr) == SQLITE_OK) {
            sqlite3_stmt *s = nullptr;
            sqlite3_prepare_v2(db,
                               "SELECT (SELECT count(*) FROM accounts.records WHERE key = ?1)"
                               " + (SELECT count(*) FROM passwords WHERE user_id = ?1)",
                               -1, &s, nullptr);
            sqlite3_bind_text(s, 1, user_id.c_str(), -1, SQLITE_TRANSIENT);
            found = sqlite3_step(s) == SQLITE_ROW && sqlite3_column_int(s, 0) == 2;
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
        return found;
    }

    Bbs bbs;
};

TEST_F(SignUpCrowd, EveryAccountOfTheGroupIsOnDiskBeforeTheFirstWelcome) {
    const std::vector<std::string> crowd = {"Ann", "Ben", "Cy"};
    std::vector<std::string> missing_at_welcome;
    int welcomes = 0;
    bbs.watch_output([&](int, std::string_view bytes) {
        if (bytes.find("Welcome, ") == std::string_view::npos) return;
        ++welcomes;
        for (const std::string &user_id : crowd)
            if (!on_disk(user_id)) missing_at_welcome.push_back(user_id);
    });
    std::vector<int> lines = sign_up(crowd);
    bbs.watch_output(nullptr);
    EXPECT_EQ(welcomes, 3);
    EXPECT_TRUE(missing_at_welcome.empty()) << missing_at_welcome.front() << " was not on disk at a welcome";
    for (int n : lines) EXPECT_TRUE(bbs.line(n).call.signed_on);
}

// A write that fails for one sign-up rolls the group back; the others are
// made again alone and welcomed, and only the failing caller is turned away.
TEST_F(SignUpCrowd, OneFailingSignUpLosesNoOtherAccount) {
    ASSERT_EQ(sqlite3_exec(host_db(),
                           "CREATE TRIGGER refuse_bad BEFORE INSERT ON passwords WHEN NEW.user_id = 'Bad'"
                           " BEGIN SELECT RAISE(ABORT, 'refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::vector<int> lines = sign_up({"Ann", "Bad", "Cy"});
    EXPECT_TRUE(bbs.line(lines[0]).call.signed_on);
    EXPECT_TRUE(bbs.line(lines[2]).call.signed_on);
    EXPECT_NE(bbs.output(lines[1]).find("your account could not be made"), std::string::npos) << bbs.output(lines[1]);
    EXPECT_FALSE(bbs.connected(lines[1]));
    EXPECT_TRUE(on_disk("Ann"));
    EXPECT_TRUE(on_disk("Cy"));
    account_record bad;
    EXPECT_FALSE(bbs.read_account("Bad", bad)) << "the account went without its password";
    clear_data_error();
    bbs.hang_up(lines[0]);
    EXPECT_TRUE(bbs.line(bbs.log_on("Ann", "crowdpw1")).call.signed_on);
}

// Blanks at either end and doubled inside are folded at sign-up and at
// log-on: with case ignored, "  bob   SMITH " is Bob Smith.
TEST_F(Callers, UserIdsThatDifferOnlyInCaseOrBlanksAreOneUser) {
    int n = bbs.connect();
    for (const char *text : {"NEW", "  Bob   Smith ", "pass1234", "pass1234"}) bbs.type(n, text);
    EXPECT_NE(bbs.take_output(n).find("Welcome, Bob Smith!"), std::string::npos);
    account_record a;
    ASSERT_TRUE(bbs.read_account("Bob Smith", a));
    EXPECT_STREQ(a.user_id, "Bob Smith");
    bbs.hang_up(n);
    int m = bbs.connect();
    for (const char *text : {"NEW", "bob  smith"}) bbs.type(m, text);
    EXPECT_NE(bbs.take_output(m).find("That user-ID is taken."), std::string::npos);
    bbs.hang_up(m);
    EXPECT_TRUE(bbs.line(bbs.log_on("  BOB    smith", "pass1234")).call.signed_on);
}

TEST(Hooks, ChecksHooksAndRoutinesRunInTheirOrderOnTheCallersRoad) {
    std::vector<std::string> seen;  // outlives the BBS, whose shutdown still writes entries
    Bbs bbs(with_plugins({"KRVTSTA", "KRVTSTB"}));
    bbs.add_user("Alice", "secret1");
    set_audit_listener([&](const AuditEntry &e) {
        if (e.summary.rfind("TEST ", 0) == 0) seen.push_back(e.summary.substr(5) + " " + e.detail);
    });
    int n = bbs.log_on("Alice", "secret1");
    bbs.hang_up(n);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "CHKUID KRVTSTB Alice", "CHKUID KRVTSTA Alice",  // the last installed first
                        "CHKPSW KRVTSTB", "CHKPSW KRVTSTA",
                        "CONNECT KRVTSTA Alice", "CONNECT KRVTSTB Alice",  // hooks in registration order
                        "LOGON KRVTSTA Alice", "LOGON KRVTSTB Alice",
                        "HANGUP KRVTSTA Alice", "HANGUP KRVTSTB Alice",
                        "DISCONNECT KRVTSTA Alice", "DISCONNECT KRVTSTB Alice"}));
    EXPECT_EQ(check_chain(false), (std::vector<std::string>{"KRVTSTB", "KRVTSTA", "host"}));
}

TEST(Hooks, ACallerTurnedAwayByAConnectHookNeverSignsOn) {
    BbsOptions o = with_plugins({"KRVTSTA", "KRVTSTB"});
    o.options["krvtstb.mcv"][5] = "\"Alice\"";
    Bbs bbs(o);
    bbs.add_user("Alice", "secret1");
    int n = bbs.log_on("Alice", "secret1");
    EXPECT_FALSE(bbs.connected(n));
    EXPECT_EQ(bbs.hang_ups(n), 1);
    EXPECT_EQ(details(bbs, "TEST CONNECT"), (std::vector<std::string>{"KRVTSTA Alice", "KRVTSTB Alice"}));
    // Not signed on: no log-on routines, no hang-up routines, no disconnect hooks.
    EXPECT_TRUE(details(bbs, "TEST LOGON").empty());
    EXPECT_TRUE(details(bbs, "TEST HANGUP").empty());
    EXPECT_TRUE(details(bbs, "TEST DISCONNECT").empty());
}

}  // namespace
