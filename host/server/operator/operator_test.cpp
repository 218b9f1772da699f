// The operator's commands, run as the built bbshost on a BBS directory made
// by `bbshost init`, with the test plug-ins in place of the demo's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "data/datafile.h"
#include "dir_lock.h"
#include "driver.h"
#include "runtime/state.h"
#include "config/settings.h"
#include "system_clock.h"

namespace fs = std::filesystem;
using namespace bbs;
using bbs::testing::read_file;
using bbs::testing::write_file;

namespace {

// The built program under test, taken from the build's BBS_BIN_DIR. Every test runs it as a
// separate process, so only what it prints, its exit status and the files it leaves are observed.
const std::string kProgram = BBS_BIN_DIR "/bbshost";

// What one run of bbshost gave. The status stays -1 when the files for the run could not be made.
struct Result {
    int status = -1;
    std::string out, err;
};

// Counts matches that may overlap, because each new search starts one character after the last
// match. For example, "aa" in "aaaa" is found at 0, 1 and 2, giving 3.
size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The words of the line of `text` that starts with `first` and a blank.
std::vector<std::string> words_of_row(const std::string &text, const std::string &first) {
    // Only the first line that starts with `first` followed by a blank counts. The blank keeps
    // "carol" from matching a row for "carolyn". An empty vector means no row matched.
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
        if (l.rfind(first + " ", 0) != 0) continue;
        std::istringstream in(l);
        std::vector<std::string> words;
        for (std::string w; in >> w;) words.push_back(w);
        return words;
    }
    return {};
}

// Runs bbshost with `args`, `input` as its stdin (a file, not a terminal).
Result run(const std::vector<std::string> &args, const std::string &input = "") {
    // mkstemp rewrites the XXXXXX in place, so each pattern must be a writable char array rather
    // than a literal pointer.
    char in_path[] = "/tmp/bbs-op-in-XXXXXX", out_path[] = "/tmp/bbs-op-out-XXXXXX",
         err_path[] = "/tmp/bbs-op-err-XXXXXX";
    int in = mkstemp(in_path), out = mkstemp(out_path), err = mkstemp(err_path);
    Result r;
    // The whole input must land in the file. Because stdin is a regular file and not a terminal,
    // `init` makes and prints a random password instead of asking for one.
    if (in < 0 || out < 0 || err < 0 || write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        ADD_FAILURE() << "cannot make the files of a run";
        return r;
    }
    // The write left the offset at the end, and the child inherits this descriptor's offset
    // through dup2. Without the rewind, the child would read an empty stdin.
    lseek(in, 0, SEEK_SET);
    // execv takes char pointers, so the strings are cast. They live in `args` and kProgram until
    // the child has exec'd.
    std::vector<char *> argv = {const_cast<char *>(kProgram.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Only returns if the exec failed. Status 127 then tells that apart from bbshost's own 0,
        // 1 and 2. _exit skips the test framework's exit handlers in the child copy.
        execv(kProgram.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A run killed by a signal is reported as 128 plus the signal number, so a crash never passes
    // as a normal status.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Read only after waitpid, so the child has written everything before the capture is taken.
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    for (int fd : {in, out, err}) close(fd);
    for (const char *p : {in_path, out_path, err_path}) unlink(p);
    return r;
}

// Opens the BBS's data store in this process for a look at what the commands
// left; closed at the end of the scope.
struct Store {
    // A constructor cannot return from the test, so a failed open is recorded with EXPECT, and
    // data_error() says why.
    explicit Store(const std::string &dir) { EXPECT_TRUE(open_data_store(dir)) << data_error(); }
    ~Store() { close_data_store(); }
};

// Each test gets its own temporary root with a BBS made by a real `bbshost init` in root/bbs.
// TearDown removes the whole root.
class Operator : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/bbs-operator-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        dir_ = root_ + "/bbs";
        // No input is given, so stdin is an empty file, and init prints the generated password on
        // stdout.
        Result r = run({"init", dir_});
        ASSERT_EQ(r.status, 0) << r.err;
        size_t at = r.out.find("password ");
        ASSERT_NE(at, std::string::npos) << r.out;
        // The password is the text between "password " (9 characters) and the next blank. For
        // "password Ab3xYz789kLm (shown once" this gives "Ab3xYz789kLm".
        sysop_password_ = r.out.substr(at + 9, r.out.find(' ', at + 9) - at - 9);
        use_test_plugins();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // The demo's plug-ins give way to the two test plug-ins, whose routines
    // write audit entries ("TEST DELETE", "TEST CLEANUP", ...).
    void use_test_plugins() {
        // The two test DLL lines come first. Every other line of the config is kept in its order,
        // and every DLL= line the demo had is dropped.
        std::string cfg = "DLL=KRVTSTA\nDLL=KRVTSTB\n";
        std::istringstream lines(read_file(dir_ + "/WGSERV.CFG"));
        for (std::string l; std::getline(lines, l);)
            if (l.rfind("DLL=", 0) != 0) cfg += l + "\n";
        write_file(dir_ + "/WGSERV.CFG", cfg);
        // Copies every file of the test plug-in folder except the .cpp sources, flat into the BBS
        // directory.
        for (const auto &e : fs::directory_iterator(bbs::testing::source_dir() + "/testing/plugin"))
            if (e.path().extension() != ".cpp") fs::copy_file(e.path(), dir_ + "/" + e.path().filename().string());
    }

    // Runs bbshost against this fixture's BBS by putting "-d DIR" before the command words.
    Result bbs(std::vector<std::string> args, const std::string &input = "") {
        args.insert(args.begin(), {"-d", dir_});
        return run(args, input);
    }

    // The password goes to stdin with a newline, as `user add` reads it. Without `cls`, the
    // account gets the board's default class.
    void add(const std::string &id, const std::string &password, const std::string &cls = "") {
        std::vector<std::string> args = {"user", "add", id};
        if (!cls.empty()) args.push_back(cls);
        Result r = bbs(args, password + "\n");
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // The store is opened in this process only for the check, and it closes when `s` leaves scope.
    // It is never held open while a later bbshost run works on the same files.
    bool password_is(const std::string &id, const std::string &password) {
        Store s(dir_);
        return check_password(id.c_str(), password);
    }

    std::string root_, dir_, sysop_password_;
};

TEST_F(Operator, InitMakesASysopWhosePasswordWorksAndRefusesAnExistingBbs) {
    // Twelve characters, the length of the password init generates.
    EXPECT_EQ(sysop_password_.size(), 12u);
    EXPECT_TRUE(password_is("Sysop", sysop_password_));
    Result show = bbs({"user", "show", "sysop"});
    EXPECT_NE(show.out.find("Class:            SYSOP"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("Credits:          1000 "), std::string::npos) << show.out;
    EXPECT_EQ(show.out.find("Account made:     -"), std::string::npos) << show.out;  // dated today
    std::string before = read_file(dir_ + "/WGSERV.CFG");
    // A second init on the same directory must fail with status 1. It must leave WGSERV.CFG
    // byte-for-byte as it was and keep the Sysop password working.
    Result again = run({"init", dir_});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("already holds a BBS"), std::string::npos) << again.err;
    EXPECT_EQ(read_file(dir_ + "/WGSERV.CFG"), before);
    EXPECT_TRUE(password_is("Sysop", sysop_password_));
}

// forkpty gives the child a terminal as stdin, so init takes the typed-password path. The test
// plays the user through the master side.
TEST_F(Operator, InitOnATerminalAsksTwiceWithoutEchoUntilTheTwoMatch) {
    std::string dir = root_ + "/typed";
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(kProgram.c_str(), "bbshost", "init", dir.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string seen;
    // Where the next search starts. Each wait_for moves it past its match, so a prompt that
    // repeats, such as "Password for Sysop", must appear again in new output.
    size_t from = 0;
    // Reads what the terminal shows until `text` appears after what was
    // already waited for (or, for "", until the program ends).
    auto wait_for = [&](const std::string &text) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!text.empty()) {
                size_t at = seen.find(text, from);
                if (at != std::string::npos) {
                    from = at + text.size();
                    return true;
                }
            }
            pollfd p = {master, POLLIN, 0};
            // Waits at most 100 ms for output, then checks the deadline again. No output is simply
            // another loop turn.
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[512];
            ssize_t n = read(master, buffer, sizeof buffer);
            // A read of zero or an error means the child has closed the terminal. That counts as
            // success only when waiting for the end with "".
            if (n <= 0) return text.empty();
            seen.append(buffer, static_cast<size_t>(n));
        }
        return false;
    };
    auto type = [&](const std::string &line) {
        // Each typed line must be written whole to the master, which the child reads as keyboard
        // input.
        ASSERT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    };
    ASSERT_TRUE(wait_for("Password for Sysop")) << seen;
    type("first-try\n");
    ASSERT_TRUE(wait_for("again")) << seen;
    type("second-try\n");
    // A mismatch restarts the question from the first prompt, which the next wait must see anew.
    ASSERT_TRUE(wait_for("did not match")) << seen;
    ASSERT_TRUE(wait_for("Password for Sysop")) << seen;
    type("abc\n");  // too short: asked again
    ASSERT_TRUE(wait_for("4 to 64")) << seen;
    ASSERT_TRUE(wait_for("Password for Sysop")) << seen;
    type("typed-secret\n");
    ASSERT_TRUE(wait_for("again")) << seen;
    type("typed-secret\n");
    // Drains the rest of the output until the child exits, so the final message is in `seen`
    // before waitpid.
    wait_for("");
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    EXPECT_NE(seen.find("with the password you typed"), std::string::npos) << seen;
    // Passwords are read without echo, so no typed password, whether tried or kept, may appear in
    // what the terminal showed.
    for (const char *typed : {"first-try", "second-try", "typed-secret"})
        EXPECT_EQ(seen.find(typed), std::string::npos) << seen;
    // The store of the new BBS in `dir`, not the fixture's BBS, holds the typed password.
    Store s(dir);
    EXPECT_TRUE(check_password("Sysop", "typed-secret"));
}

TEST_F(Operator, UsersAreAddedListedShownChangedAndDeleted) {
    Result added = bbs({"user", "add", "Big Bob"}, "secret1\n");
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_NE(added.out.find("class DEMO, 0 credits"), std::string::npos) << added.out;  // NEW_USER_CLASS
    add("carol", "secret2", "user");
    EXPECT_TRUE(password_is("Big Bob", "secret1"));
    Result folded = bbs({"user", "add", " Ann   Lee  "}, "secret3\n");  // blanks folded as at sign-up
    EXPECT_NE(folded.out.find("account Ann Lee made"), std::string::npos) << folded.out << folded.err;
    // The delete finds "Ann Lee" although the case and the inner blanks differ from how it was
    // made.
    EXPECT_EQ(bbs({"user", "delete", "ann  lee"}).status, 0);

    Result list = bbs({"user", "list"});
    EXPECT_EQ(list.status, 0);
    // Each name is searched with a leading newline so only the start of a row matches. The
    // expected order Big Bob, carol, Sysop holds only if case is ignored.
    size_t bob = list.out.find("\nBig Bob "), carol = list.out.find("\ncarol "), sysop = list.out.find("\nSysop ");
    ASSERT_NE(carol, std::string::npos) << list.out;
    EXPECT_TRUE(bob < carol && carol < sysop) << list.out;  // by user-ID, case ignored
    // Splitting on whitespace gives carol's row as exactly these five words, with the class
    // upper-cased as USER.
    EXPECT_EQ(words_of_row(list.out, "carol"), (std::vector<std::string>{"carol", "USER", "never", "100", "-"}));
    EXPECT_NE(list.out.find("3 accounts"), std::string::npos);

    // The changes run one process each, in order, and each sees the ones before.
    // "+suspended,+PROTECTED" then "-protected" leaves only SUSPENDED, and "+chat,+Games" then
    // "-GAMES" leaves CHAT, with names matched regardless of case.
    for (std::vector<std::string> change : {std::vector<std::string>{"credits", "250"},
                                            {"flags", "+suspended,+PROTECTED"},
                                            {"flags", "-protected"},
                                            {"class", "SYSOP"},
                                            {"key", "+chat,+Games"},
                                            {"key", "-GAMES"},
                                            {"screen-width", "132"},
                                            {"screen-length", "0"},
                                            {"account-date", "2020-02-29"}}) {
        // The user-ID is given as "Carol" while the account is "carol", so `user set` must match
        // it without regard to case.
        Result r = bbs({"user", "set", "Carol", change[0], change[1]});
        EXPECT_EQ(r.status, 0) << change[0] << ": " << r.err;
    }
    // The new password comes on stdin, never on the command line.
    Result password = bbs({"user", "set", "CAROL", "password"}, "changed1\n");
    EXPECT_EQ(password.status, 0) << password.err;
    EXPECT_TRUE(password_is("carol", "changed1"));

    Result show = bbs({"user", "show", "CAROL"});
    // Each expected line checks one of the changes above. SYSOP shows under class keys, while CHAT
    // is the only own key left.
    for (const char *line : {"User-ID:          carol\n", "Class:            SYSOP\n", "Own keys:         CHAT\n",
                             "Class keys:       SYSOP\n", "Flags:            SUSPENDED\n", "Credits:          250 ",
                             "Screen:           132 columns, 0 lines\n", "Mail:             0 (0 unread)\n",
                             "Account made:     2020-02-29\n"})
        EXPECT_NE(show.out.find(line), std::string::npos) << line << " in\n" << show.out;
    // A credit change leaves an audit line with the old and new value, 100 -> 250, and who made
    // it.
    EXPECT_NE(read_file(dir_ + "/AUDIT.TXT").find("User-ID: carol: credits 100 -> 250 (by the operator)"),
              std::string::npos);

    // Deleting calls the delete routine of both test plug-ins, and their output reaches stdout.
    Result deleted = bbs({"user", "delete", "carol"});
    EXPECT_EQ(deleted.status, 0) << deleted.err;
    EXPECT_NE(deleted.out.find("TEST DELETE: KRVTSTA carol"), std::string::npos) << deleted.out;
    EXPECT_NE(deleted.out.find("TEST DELETE: KRVTSTB carol"), std::string::npos) << deleted.out;
    EXPECT_EQ(bbs({"user", "show", "carol"}).status, 1);
    // After the delete, the old password no longer opens any account named carol.
    EXPECT_FALSE(password_is("carol", "changed1"));
    EXPECT_NE(bbs({"user", "list"}).out.find("2 accounts"), std::string::npos);
}

TEST_F(Operator, BadUsageAndBadValuesAreRefusedWithNothingChanged) {
    add("Carol", "secret2", "USER");
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string message;
    };
    // Status 2 marks usage errors, such as a wrong word, a missing value or a password on the
    // command line. Status 1 marks values refused while the usage was right.
    const Case cases[] = {
        {{"user", "add", "bad-id"}, "secret9\n", 1, "only letters, digits and blanks"},
        {{"user", "add", "-Lead"}, "secret9\n", 1, "start with a letter or a digit"},
        {{"user", "add", "Ev\x1b[2Jil\xc2\x9b"}, "secret9\n", 1, "'Ev\\x1b[2Jil\\u009b' is not a user-ID"},
        {{"user", "add", "  CAROL "}, "secret9\n", 1, "already an account 'Carol'"},  // blanks folded
        {{"user", "add", std::string(30, 'a')}, "secret9\n", 1, "at most 29 characters"},
        {{"user", "add", "new"}, "secret9\n", 1, "sign up"},
        {{"user", "add", "Dave", "NOCLASS"},
         "secret9\n",
         1,
         "no class 'NOCLASS' in CLASSES.CFG (classes: DEMO, USER, PREMIUM, SYSOP)"},
        {{"user", "add", "CAROL"}, "secret9\n", 1, "already an account 'Carol'"},
        {{"user", "add", "Dave"}, "abc\n", 1, "4 to 64 characters"},
        {{"user", "add", "Dave"}, "", 1, "no password for Dave on stdin"},
        {{"user", "add", "Dave"}, "tab\there\n", 1, "control character"},
        {{"user", "set", "Carol", "credits", "-1"}, "", 1, "outside 0..2147483647"},
        {{"user", "set", "Carol", "credits", "12x"}, "", 1, "'12x' is not a whole number"},
        {{"user", "set", "Carol", "credits", "99999999999"}, "", 1, "outside 0..2147483647"},
        {{"user", "set", "Carol", "flags", "+SUSPENDED,+FOO"}, "", 1, "no flag 'FOO'"},
        {{"user", "set", "Carol", "flags", "SUSPENDED"}, "", 1, "is not +NAME or -NAME"},
        {{"user", "set", "Carol", "screen-width", "10"}, "", 1, "outside 20..255"},
        {{"user", "set", "Carol", "screen-length", "256"}, "", 1, "outside 0..255"},
        {{"user", "set", "Carol", "class", "NOPE"}, "", 1, "no class 'NOPE'"},
        {{"user", "set", "Carol", "account-date", "2021-02-29"}, "", 1, "not a day written YYYY-MM-DD"},
        {{"user", "set", "Carol", "account-date", "1979-12-31"}, "", 1, "from 1980-01-01 to 2107-12-31"},
        {{"user", "set", "Carol", "account-date", "2020-1-05"}, "", 1, "'2020-1-05' is not a day"},
        {{"user", "set", "Carol", "account-date", "2020-04-31"}, "", 1, "is not a day"},
        {{"user", "set", "Carol", "key", "-USER"}, "", 1, "the class USER gives it"},
        {{"user", "set", "Carol", "key", "+CHAT,+A B"}, "", 1, "'A B' is not a key name"},
        {{"user", "set", "Carol", "password"}, "abc\n", 1, "4 to 64 characters"},
        {{"user", "set", "Carol", "password", "visible1"}, "", 2, "takes no value on the command line"},
        {{"user", "set", "Carol", "colour", "1"}, "", 2, "no field 'colour'"},
        {{"user", "set", "Carol", "credits"}, "", 2, "needs a VALUE"},
        {{"user", "set", "Nobody", "credits", "5"}, "", 1, "no account with the user-ID 'Nobody'"},
        {{"user", "show", "Nobody"}, "", 1, "no account with the user-ID 'Nobody'"},
        {{"user", "delete", "Nobody"}, "", 1, "no account with the user-ID 'Nobody'"},
        {{"user", "frob"}, "", 2, "user takes: list"},
        {{"user", "show"}, "", 2, "user takes: list"},
        {{"class", "show"}, "", 2, "class takes one word: list"},
        {{"purge", "now"}, "", 2, "unknown command or wrong arguments"},
    };
    // Snapshots taken before the bad commands. The checks after the loop compare against these to
    // prove nothing changed.
    std::string list = bbs({"user", "list"}).out, show = bbs({"user", "show", "Carol"}).out;
    std::string audit = read_file(dir_ + "/AUDIT.TXT");
    for (const Case &c : cases) {
        Result r = bbs(c.args, c.input);
        // Names the case in failure messages by its first two or three words.
        std::string what = c.args[0] + " " + c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : "");
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << what << ": " << r.err;
        // A refused command writes nothing to stdout; its message goes to stderr only.
        EXPECT_EQ(r.out, "") << what;
    }
    EXPECT_EQ(bbs({"user", "list"}).out, list);
    EXPECT_EQ(bbs({"user", "show", "Carol"}).out, show);
    EXPECT_EQ(read_file(dir_ + "/AUDIT.TXT"), audit);
    EXPECT_TRUE(password_is("Carol", "secret2"));

    // A directory that does not exist is refused before any command work.
    Result missing = run({"-d", root_ + "/none", "user", "list"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find(root_ + "/none: no such directory"), std::string::npos) << missing.err;
    // The temporary root holds no WGSERV.CFG, so purge is refused. The check on BBSHOST.DB shows
    // no data file was created there as a side effect.
    Result not_bbs = run({"-d", root_, "purge"});
    EXPECT_EQ(not_bbs.status, 1);
    EXPECT_NE(not_bbs.err.find("is not a BBS directory"), std::string::npos) << not_bbs.err;
    EXPECT_FALSE(fs::exists(root_ + "/BBSHOST.DB"));
}

TEST_F(Operator, PurgeRemovesOnlyTaggedAccountsAndLeavesAMissedCleanUpToCleanup) {
    // Four accounts, with only "Gone One" and "Gone Two" tagged next. "Keep" and "Spare" are there
    // to show that purge leaves untagged accounts alone.
    for (const char *id : {"Keep", "Gone One", "Gone Two", "Spare"}) add(id, "secret1");
    for (const char *id : {"Gone One", "Gone Two"})
        EXPECT_EQ(bbs({"user", "set", id, "flags", "+TAGGED_FOR_DELETION"}).status, 0);
    // A suspended account is not tagged, so purge must keep it. It is deleted by hand later.
    EXPECT_EQ(bbs({"user", "set", "Spare", "flags", "+SUSPENDED"}).status, 0);
    {
        // The host was down over the last clean-up time.
        Store s(dir_);
        // Writes a system-variables record whose only field set is an old clean-up date. The value
        // (40 << 9) | (1 << 5) | 1 works out to 20513. It is stored under "sv2" in a transaction
        // before the store closes, so the next start sees a clean-up as due.
        system_variables old{};
        old.cleanup_date = static_cast<uint16_t>((40 << 9) | (1 << 5) | 1);
        CallTransaction t;
        ASSERT_TRUE(store_blob("sv2", &old, sizeof old));
    }
    // Purge lists each removed ID in order and then the count. It runs the plug-ins' delete
    // routines, as a single delete does.
    Result purge = bbs({"purge"});
    EXPECT_EQ(purge.status, 0) << purge.err;
    EXPECT_NE(purge.out.find("removed Gone One\nremoved Gone Two\n2 accounts removed\n"), std::string::npos)
        << purge.out;
    EXPECT_NE(purge.out.find("TEST DELETE: KRVTSTB Gone Two"), std::string::npos) << purge.out;
    Result deleted = bbs({"user", "delete", "Spare"});
    EXPECT_EQ(deleted.status, 0) << deleted.err;
    Result list = bbs({"user", "list"});
    EXPECT_NE(list.out.find("\nKeep "), std::string::npos);
    EXPECT_EQ(list.out.find("Gone"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("2 accounts"), std::string::npos) << list.out;
    // A second purge finds no tagged account left and says so with the plural form.
    EXPECT_NE(bbs({"purge"}).out.find("0 accounts removed"), std::string::npos);
    // Purge starts the plug-ins but must not run the clean-up that the old date makes due.
    EXPECT_EQ(read_file(dir_ + "/AUDIT.TXT").find("TEST CLEANUP"), std::string::npos);

    Result cleanup = bbs({"cleanup"});
    EXPECT_EQ(cleanup.status, 0) << cleanup.err;
    EXPECT_NE(cleanup.out.find("daily clean-up done"), std::string::npos);
    // Once, not a missed one at start-up and another after it.
    EXPECT_EQ(occurrences(read_file(dir_ + "/AUDIT.TXT"), "TEST CLEANUP\n"), 2u);
    EXPECT_EQ(occurrences(cleanup.out, "TEST CLEANUP: KRVTSTA"), 1u) << cleanup.out;
}

TEST_F(Operator, CheckFindsFaultsByFileAndLineWithoutTouchingTheDirectory) {
    // Records each regular file's size and write time. Comparing two snapshots shows whether check
    // touched any file.
    auto snapshot = [&] {
        std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> files;
        for (const auto &e : fs::recursive_directory_iterator(dir_))
            if (e.is_regular_file())
                files[fs::relative(e.path(), dir_).string()] = {e.file_size(), e.last_write_time()};
        return files;
    };
    Result sound = bbs({"check"});
    EXPECT_EQ(sound.status, 0) << sound.out;
    EXPECT_NE(sound.out.find("no faults found"), std::string::npos) << sound.out;

    std::string cfg = read_file(dir_ + "/WGSERV.CFG");
    write_file(dir_ + "/WGSERV.CFG", "DLL=KRVNONE\n" + cfg + "LINES=300\nFILES_AREA=texts\n");
    int lines_line = static_cast<int>(occurrences(cfg, "\n")) + 2;
    std::string mcv = read_file(dir_ + "/krvtsta.mcv");
    // Changes an option's value from 5 to 5000, above its range of 0..3600. This is the fourth
    // fault expected below.
    size_t at = mcv.find("= 5\n");
    ASSERT_NE(at, std::string::npos);
    write_file(dir_ + "/krvtsta.mcv", mcv.replace(at, 4, "= 5000\n"));
    auto before = snapshot();
    Result broken = bbs({"check"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.out.find("WGSERV.CFG:1: DLL=KRVNONE: there is no KRVNONE.so in " BBS_BIN_DIR), std::string::npos)
        << broken.out;
    EXPECT_NE(broken.out.find("WGSERV.CFG:" + std::to_string(lines_line) + ": LINES is set twice"), std::string::npos)
        << broken.out;
    EXPECT_NE(broken.out.find("krvtsta.mcv:3: option 2 (TST_TICK_SECONDS) is 5000, outside its range 0..3600"),
              std::string::npos)
        << broken.out;
    EXPECT_NE(broken.out.find("WGSERV.CFG: FILES_AREA=texts: there is no folder texts in "), std::string::npos)
        << broken.out;
    EXPECT_NE(broken.out.find("4 faults found"), std::string::npos) << broken.out;
    // Check only reads: every file keeps its size and write time.
    EXPECT_EQ(snapshot(), before);
}

TEST(DirectoryLockTest, OneHolderAtATimeAndTheRefusalNamesIt) {
    char pattern[] = "/tmp/bbs-lock-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // Both locks are taken in this one process, so each refusal names this test's own pid.
    std::string dir = pattern, pid = std::to_string(getpid());
    {
        DirectoryLock serving, other;
        // Acquired without a command name, the lock is reported as serving. With a name, it is
        // reported as that command.
        ASSERT_TRUE(serving.acquire(dir));
        EXPECT_FALSE(other.acquire(dir, "purge"));
        EXPECT_EQ(other.error(), "the BBS in " + dir + " is being served by bbshost (pid " + pid + "); stop it first");
        serving.release();
        ASSERT_TRUE(other.acquire(dir, "purge"));
        // The refusal works both ways: serving waits while a purge holds the directory.
        EXPECT_FALSE(serving.acquire(dir));
        EXPECT_EQ(serving.error(), "the BBS in " + dir + " is in use by bbshost purge (pid " + pid +
                                       "); try again when it has finished");
    }
    // Both locks were destroyed at the end of the block above, so the directory is free again.
    DirectoryLock after;
    EXPECT_TRUE(after.acquire(dir));  // released with its holder
    after.release();
    DirectoryLock nowhere;
    // Locking a directory that does not exist fails and says which BBS it tried.
    EXPECT_FALSE(nowhere.acquire(dir + "/none"));
    EXPECT_NE(nowhere.error().find("cannot lock the BBS in " + dir + "/none"), std::string::npos) << nowhere.error();
    fs::remove_all(dir);
}

TEST_F(Operator, WhileTheBbsIsServedOnlyTheCommandsThatChangeNothingServingKeepsRun) {
    add("Gone", "secret1");
    EXPECT_EQ(bbs({"user", "set", "Gone", "flags", "+TAGGED_FOR_DELETION"}).status, 0);
    // The test process takes the serving lock itself, so bbshost sees the BBS as served, with this
    // test's pid as the holder.
    DirectoryLock serving;
    ASSERT_TRUE(serving.acquire(dir_));
    std::string refusal =
        "the BBS in " + dir_ + " is being served by bbshost (pid " + std::to_string(getpid()) + "); stop it first";
    // Each command that changes accounts or runs plug-in routines is refused with status 1 and the
    // serving refusal.
    for (std::vector<std::string> args : {std::vector<std::string>{"purge"},
                                          {"cleanup"},
                                          {"user", "delete", "Gone"},
                                          {"user", "set", "Gone", "credits", "5"}}) {
        Result r = bbs(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
    }
    // Commands that only read run while the lock is held.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"user", "list"}, {"user", "show", "Gone"}, {"class", "list"}, {"check"}})
        EXPECT_EQ(bbs(args).status, 0) << args[0];
    // `user add` is still allowed while the lock is held.
    add("Newcomer", "secret2");
    Result show = bbs({"user", "show", "Gone"});
    EXPECT_NE(show.out.find("TAGGED_FOR_DELETION"), std::string::npos);
    // The refused `credits 5` left the account's credits at 0, and the refused purge and delete
    // left it tagged.
    EXPECT_NE(show.out.find("Credits:          0 "), std::string::npos) << show.out;
}

// The demo's plug-ins in place of the test plug-ins.
void use_demo_plugins(const std::string &dir) {
    // Every line except DLL= lines is kept. Then each DLL= line of the source tree's demo config
    // is put in front, one at a time, so they end up in reverse of the demo's order.
    std::string cfg;
    std::istringstream lines(read_file(dir + "/WGSERV.CFG"));
    for (std::string l; std::getline(lines, l);)
        if (l.rfind("DLL=", 0) != 0) cfg += l + "\n";
    std::istringstream demo(read_file(bbs::testing::source_dir() + "/demo/WGSERV.CFG"));
    for (std::string l; std::getline(demo, l);)
        if (l.rfind("DLL=", 0) == 0) cfg = l + "\n" + cfg;
    write_file(dir + "/WGSERV.CFG", cfg);
}

// Replaces the first match only. A missing `from` is a test failure, and the text is then returned
// unchanged.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Each edit an operator may make by mistake is found by check, with the
// file and the line, and start-up refuses it with the same words rather than
// serving a message that would be formatted with arguments it does not take.
TEST_F(Operator, CheckAndStartUpRefuseEveryMessageThatDoesNotFitWhatThePlugInPasses) {
    // The cases edit the demo plug-ins' message files, so those plug-ins must be the ones
    // configured.
    use_demo_plugins(dir_);
    const std::string clscg = read_file(dir_ + "/krvclscg.mcv"), calbk = read_file(dir_ + "/krvcalbk.mcv");
    struct Case {
        const char *what, *file, *from, *to, *expected;
    } cases[] = {
        {"a wrong %s", "krvclscg.mcv", "for %d to %d days: give", "for %s to %d days: give",
         "krvclscg.mcv:12: message 12 (CLS_BAD_DAYS) does not fit its arguments: '%s' (conversion 2) takes a text, "
         "the plug-in passes an int there"},
        {"a missing %s", "krvclscg.mcv", "user-ID '%s'.", "user-ID.",
         "krvclscg.mcv:14: message 14 (CLS_NO_SUCH_USER) does not fit its arguments: argument 1 (a text) has no "
         "conversion"},
        {"an extra %d", "krvclscg.mcv", "%s keeps his class", "%s keeps his class %d",
         "krvclscg.mcv:13: message 13 (CLS_EXEMPT) does not fit its arguments: '%d' (conversion 2) has no argument"},
        {"four %s for one", "krvclscg.mcv", "%s keeps his class", "%s %s %s %s keeps his class",
         "'%s' (conversion 4) has no argument"},
        {"an option commented out", "krvcalbk.mcv", "\n4 CB_DELAY_SECONDS", "\n# 4 CB_DELAY_SECONDS",
         "krvcalbk.mcv:4: option 4 (CB_DELAY_SECONDS) is commented out; take away the '#' (the module reads it "
         "with numopt, a number option)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both message files are restored at the start of every case, so exactly one edit is in
        // force per run.
        write_file(dir_ + "/krvclscg.mcv", clscg);
        write_file(dir_ + "/krvcalbk.mcv", calbk);
        const std::string original = read_file(dir_ + "/" + c.file);
        write_file(dir_ + "/" + c.file, replaced(original, c.from, c.to));
        Result check = bbs({"check"});
        EXPECT_EQ(check.status, 1) << check.out;
        const std::string expected = c.expected;
        EXPECT_NE(check.out.find(expected), std::string::npos) << check.out;

        // The same broken file must also stop start_host in this process. The settings still load,
        // and the refusal must carry the very words check printed.
        HostSettings settings;
        std::vector<std::string> errors;
        ASSERT_TRUE(load_settings(dir_, settings, errors));
        SystemClock clock;
        NoTerminal terminal;
        EXPECT_FALSE(start_host(dir_, settings, BBS_BIN_DIR, &terminal, &clock, errors));
        std::string all;
        for (const std::string &e : errors) all += e + "\n";
        EXPECT_NE(all.find(expected), std::string::npos) << all;
    }
}

// Names the files give that CLASSES.CFG no longer has are warnings: the
// board still serves, but an option or an account points at nothing.
TEST_F(Operator, CheckWarnsOfClassesAndKeysThatCLASSESCFGNoLongerHas) {
    use_demo_plugins(dir_);
    add("Bob", "secret1", "PREMIUM");
    std::string classes = read_file(dir_ + "/CLASSES.CFG");
    // Erases the [PREMIUM] section through the newline before the next "[" header. If PREMIUM were
    // the last section, `to` would be npos and the erase would run to the end.
    size_t from = classes.find("[PREMIUM]"), to = classes.find("\n[", from);
    ASSERT_NE(from, std::string::npos);
    classes.erase(from, to - from + 1);
    // Drops NOBUMP from the classes' keys, so an option naming it now points at no class.
    write_file(dir_ + "/CLASSES.CFG", replaced(classes, "KEYS=USER NOBUMP", "KEYS=USER"));
    Result r = bbs({"check"});
    // Warnings alone leave check's status at 0 and its verdict at "no faults found".
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char *warning :
         {"warning: krvclscg.mcv:7: option 6 (CLS_TARGET_CLASS) names the class PREMIUM, which CLASSES.CFG lacks",
          "warning: krvcred.mcv:9: option 5 (CRED_CLASS_2) names the class PREMIUM, which CLASSES.CFG lacks",
          "warning: 1 account is in the class PREMIUM, which CLASSES.CFG lacks (Bob)",
          "option 2 (FL_EXEMPT_KEY) names the key NOBUMP, which no class of CLASSES.CFG grants"})
        EXPECT_NE(r.out.find(warning), std::string::npos) << warning << "\n" << r.out;
    EXPECT_EQ(r.out.find("CRED_PSEUDO_KEY"), std::string::npos) << "a pseudo-key a plug-in answers is no fault";
    EXPECT_NE(r.out.find("no faults found"), std::string::npos) << r.out;
}

// A screen the settings name must be there in one form or another; one
// wider than 80 columns must say its width in a SAUCE record, or a caller's
// terminal would wrap it; colours take no column. The demo's own screens
// pass.
TEST_F(Operator, CheckFindsMissingScreensAndWideOnesWithoutASauceWidth) {
    // Builds the 0x1A marker plus a 128-byte SAUCE record. The width goes little-endian into bytes
    // 96 and 97, so 90 becomes 0x5A and 0x00.
    auto sauce = [](int width) {
        std::string record(128, '\0');
        record.replace(0, 7, "SAUCE00");
        record[94] = 1;  // character data, ANSI
        record[95] = 1;
        record[96] = static_cast<char>(width & 0xFF);
        record[97] = static_cast<char>(width >> 8);
        return "\x1A" + record;
    };
    // 90 columns, wider than the 80 a caller's terminal is assumed to have.
    const std::string wide(90, '=');
    write_file(dir_ + "/screens/WIDE.ASC", wide + "\r\n");
    // 90 visible columns wrapped in colour codes. The SAUCE width of 90 lets it pass.
    write_file(dir_ + "/screens/SIGNED.ANS", "\x1b[1m" + wide + "\x1b[0m\r\n" + sauce(90));
    // Exactly 80 columns plus colour codes, which take no width, so it passes without SAUCE.
    write_file(dir_ + "/screens/NARROW.ANS", "\x1b[1;34m" + std::string(80, '=') + "\x1b[0m\r\n");
    // GONE and LOST name screens that do not exist. WIDE, SIGNED and NARROW are the files written
    // above.
    write_file(dir_ + "/WGSERV.CFG", read_file(dir_ + "/WGSERV.CFG") +
                                         "GOODBYE_SCREEN=GONE\nENTRY_SCREENS=F=WIDE,G=SIGNED,H=NARROW,J=LOST\n");
    Result r = bbs({"check"});
    EXPECT_EQ(r.status, 1) << r.out;
    for (const std::string &expected :
         {std::string("GOODBYE_SCREEN=GONE: there is no GONE.ANS, GONE.UTF8.ANS or GONE.ASC"),
          std::string("ENTRY_SCREENS J=LOST: there is no LOST.ANS"),
          std::string("WIDE.ASC: 90 columns wide without a SAUCE width")})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
    // None of the passing screens, nor the demo's own, may appear followed by a dot, as a file
    // name in a report would be.
    for (const char *passes : {"SIGNED", "NARROW", "WELCOME", "MENU"})
        EXPECT_EQ(r.out.find(std::string(passes) + "."), std::string::npos) << passes << "\n" << r.out;
}

// A fault in the settings hides nothing else; an option put behind a '#'
// is one fault, on its own line.
TEST_F(Operator, CheckReportsSettingsMessageFilesAndWarningsInOneRun) {
    use_demo_plugins(dir_);
    write_file(dir_ + "/WGSERV.CFG", read_file(dir_ + "/WGSERV.CFG") + "LINES=300\n");
    std::string afk = read_file(dir_ + "/krvafk.mcv");
    size_t at = afk.find("4 AFK_COMMAND");
    ASSERT_NE(at, std::string::npos);
    // The 1-based line of the option is the number of newlines before it plus one.
    int afk_line = static_cast<int>(occurrences(afk.substr(0, at), "\n")) + 1;
    write_file(dir_ + "/krvafk.mcv", afk.insert(at, "# "));
    // The account data file is made readable by others, which check must report as a fault of its
    // own.
    chmod((dir_ + "/ACCBB.DAT").c_str(), 0644);
    Result r = bbs({"check"});
    EXPECT_EQ(r.status, 1);
    for (const std::string &expected :
         {std::string("LINES is set twice"),
          "krvafk.mcv:" + std::to_string(afk_line) + ": option 4 (AFK_COMMAND) is commented out",
          std::string("ACCBB.DAT: readable by other users")})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
    // The option put behind '#' is reported once as commented out, not also as a missing option 4.
    EXPECT_EQ(occurrences(r.out, "AFK_COMMAND"), 1u) << r.out;
    EXPECT_EQ(r.out.find("no option 4"), std::string::npos) << r.out;
}

TEST_F(Operator, TheLastSysopStaysAndAnOfflineDeleteWritesNoStartUpNews) {
    use_demo_plugins(dir_);
    // Deleting the only account holding the SYSOP key is refused.
    Result refused = bbs({"user", "delete", "sysop"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("only account that holds the key SYSOP"), std::string::npos) << refused.err;
    add("Root", "secret2", "SYSOP");
    add("Carol", "secret3", "USER");
    const std::string before = read_file(dir_ + "/AUDIT.TXT");
    Result deleted = bbs({"user", "delete", "carol"});
    EXPECT_EQ(deleted.status, 0) << deleted.err;
    EXPECT_EQ(deleted.out.find("starting"), std::string::npos) << deleted.out;
    const std::string after = read_file(dir_ + "/AUDIT.TXT");
    // Only the audit text written after `before` is searched. The offline delete logs ACCOUNT
    // DELETED but no start-up line.
    EXPECT_EQ(after.find("starting", before.size()), std::string::npos) << after;
    EXPECT_NE(after.find("ACCOUNT DELETED", before.size()), std::string::npos) << after;
    // With Root in the SYSOP class, the original Sysop is no longer the last, so it can be
    // deleted.
    EXPECT_EQ(bbs({"user", "delete", "sysop"}).status, 0);  // Root runs the board now
}

TEST_F(Operator, AFolderThatIsNoBbsGetsOneClearLineAndKeepsNothing) {
    const std::string empty = root_ + "/empty";
    fs::create_directory(empty);
    // The path ends in "/." and the folder is empty. The one-line error must not show a doubled
    // slash, and nothing may be written into the folder.
    Result r = run({"-d", empty + "/."});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(occurrences(r.err, "\n"), 1u) << r.err;
    EXPECT_NE(r.err.find("holds no WGSERV.CFG (bbshost init DIR makes one)"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("//"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(empty));
    // init without a directory is a usage error, status 2, with one line naming the right form.
    Result init = run({"init"});
    EXPECT_EQ(init.status, 2);
    EXPECT_EQ(occurrences(init.err, "\n"), 1u) << init.err;
    EXPECT_NE(init.err.find("bbshost init DIR"), std::string::npos) << init.err;
}

// init makes the SSH host key private from the start; check finds a port
// used twice and a key that others may read or that is no key, and leaves a
// missing key to the next start.
TEST_F(Operator, InitMakesAPrivateHostKeyAndCheckGuardsTheWaysIn) {
    const std::string key = dir_ + "/ssh_host_ed25519_key";
    struct stat st;
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    // The SSH host key init makes is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string cfg = read_file(dir_ + "/WGSERV.CFG"), key_text = read_file(key);
    EXPECT_NE(key_text.find("OPENSSH PRIVATE KEY"), std::string::npos);
    // Each case sets the port lines and the key file. A null key restores init's key, an empty one
    // removes the file, and any other text becomes the key file's contents.
    struct Case {
        const char *what, *settings, *key;
        mode_t mode;
        int status;
        const char *expected;
    } cases[] = {
        {"sound", "SSH_PORT=2222\nWEB_PORT=8023\n", nullptr, 0600, 0, "no faults found"},
        {"SSH on the telnet port", "PORT=2400\nSSH_PORT=2400\n", nullptr, 0600, 1,
         "WGSERV.CFG: SSH_PORT=2400 is also PORT (each way in needs a port of its own)"},
        {"web on the SSH port", "SSH_PORT=2401\nWEB_PORT=2401\n", nullptr, 0600, 1,
         "WGSERV.CFG: WEB_PORT=2401 is also SSH_PORT"},
        {"a key others may read", "SSH_PORT=2222\n", nullptr, 0644, 1, "may be read by others (make it 0600)"},
        {"no key at all", "SSH_PORT=2222\n", "", 0600, 0,
         "warning: ssh_host_ed25519_key is missing; serve makes one at its next start"},
        {"not a key", "SSH_PORT=2222\n", "not a key\n", 0600, 1, "ssh_host_ed25519_key: " },
        {"no SSH: the key is not looked at", "SSH_PORT=0\n", "not a key\n", 0600, 0, "no faults found"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        std::istringstream lines(cfg);
        // Drops every PORT, SSH_PORT and WEB_PORT line, so only the case's port settings are in
        // force.
        for (std::string l; std::getline(lines, l);)
            if (l.rfind("PORT=", 0) != 0 && l.rfind("SSH_PORT=", 0) != 0 && l.rfind("WEB_PORT=", 0) != 0) text += l + "\n";
        write_file(dir_ + "/WGSERV.CFG", text + c.settings);
        fs::remove(key);
        // The key is removed first and written back unless the case wants none, so each case
        // starts from its own key state.
        if (c.key == nullptr || *c.key != '\0') write_file(key, c.key == nullptr ? key_text : c.key);
        // The mode is only set when a key file exists. In the "no key at all" case nothing is
        // there to change.
        if (fs::exists(key)) chmod(key.c_str(), c.mode);
        Result r = bbs({"check"});
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    }
}

}  // namespace
