// The sysop's screens on the test driver: where each is shown, which form
// each caller gets, the codes, the "more" prompt, and the names of the board.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "driver.h"
#include "data/accounts.h"
#include "screens/screens.h"

using namespace bbs;
using namespace bbs::testing;

namespace {

// Each test gets a new board with no plug-ins and Alice signed up. The settings name a screen for
// the welcome, the log-on, the menu head, the goodbye and two menu choices.
class Screens : public ::testing::Test {
protected:
    Screens() : bbs(options()) { bbs.add_user("Alice", "secret1"); }
    static BbsOptions options() {
        BbsOptions o = with_plugins({});
        o.settings["BOARD_NAME"] = "The Night Owl";
        o.settings["SYSOP_NAME"] = "Otto";
        o.settings["WELCOME_SCREEN"] = "WELCOME";
        o.settings["LOGON_SCREEN"] = "NEWS";
        o.settings["MENU_SCREEN"] = "HEAD";
        o.settings["GOODBYE_SCREEN"] = "BYE";
        // W names the screen WHO. x names a screen no test ever writes, for the missing-screen
        // case.
        o.settings["ENTRY_SCREENS"] = "W=WHO, x=NOSUCH";
        return o;
    }
    // Files are written under the screens folder, which is created first; their names may be in
    // any case, since the lookup ignores it.
    void put(const std::string &name, const std::string &bytes) {
        std::filesystem::path path = std::filesystem::path(bbs.directory()) / "screens" / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Signs Alice on with the terminal given, on a new call.
    int sign_on(bool ansi, Charset charset) {
        int n = bbs.connect();
        // The profile is set right after connect, so every screen of this call uses the given
        // terminal.
        bbs.line(n).call.terminal.profile = {charset, ansi, true};
        bbs.take_output(n);
        bbs.type(n, "Alice");
        bbs.type(n, "secret1");
        return n;
    }
    Bbs bbs;
};

TEST_F(Screens, TheWelcomeComesBeforeTheLogOnPromptWithTheBoardsNames) {
    // The lowercase name still matches WELCOME. The trailing "SAUCE00" is too short for a record,
    // and the end-of-file byte cuts it off.
    put("welcome.asc", "*** @BOARD@ ***\r\nrun by @SYSOP@\r\n\x1A" "SAUCE00");
    int n = bbs.connect();
    std::string out = bbs.take_output(n);
    // The welcome is the very first output, with CR LF made LF and both names filled in.
    EXPECT_EQ(out.find("*** The Night Owl ***\nrun by Otto\n"), 0u) << out;
    EXPECT_NE(out.find("Welcome to The Night Owl. Sysop: Otto."), std::string::npos) << out;
    EXPECT_EQ(out.find("SAUCE"), std::string::npos);
    // 29 is the length of the log-on prompt, which ends the output.
    EXPECT_EQ(out.substr(out.size() - 29), "User-ID (or NEW to sign up): ");
    EXPECT_EQ(bbs.line(n).road, Road::AskUserId);
}

TEST_F(Screens, EachCallerGetsTheFormHisTerminalTakesBest) {
    put("WHO.ANS", "\x1B[31m\xC9\xCD\xBB\x1B[0m\r\n");
    put("WHO.UTF8.ANS", "\x1B[32m\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90\x1B[0m\r\n");
    put("WHO.ASC", "+-+\r\n");
    struct Case {
        bool ansi;
        Charset charset;
        std::string shown;  // as the caller's terminal receives it
    } cases[] = {
        {true, Charset::utf8, "\x1B[32m┌─┐\x1B[0m\n"},
        {true, Charset::cp437, "\x1B[31m\xC9\xCD\xBB\x1B[0m\n"},
        {false, Charset::utf8, "+-+\n"},
    };
    // Each case is a new call. The take_output after sign_on drops the log-on output, so out
    // starts with the WHO screen.
    for (const Case &c : cases) {
        int n = sign_on(c.ansi, c.charset);
        bbs.take_output(n);
        bbs.type(n, "w");
        std::string out = bbs.take_output(n);
        // A CP437 ANSI terminal gets the CP437 bytes unchanged, while a UTF-8 one gets the UTF-8
        // file.
        EXPECT_EQ(out.substr(0, c.shown.size()), c.shown) << c.ansi;
        bbs.hang_up(n);
    }
    // Without a plain form, a caller without ANSI gets the art without its colours.
    std::filesystem::remove(std::filesystem::path(bbs.directory()) / "screens" / "WHO.ASC");
    // With no plain form, forms_for(false, true) gives utf8_ansi next, and the output filter takes
    // out its colours.
    int n = sign_on(false, Charset::utf8);
    bbs.take_output(n);
    bbs.type(n, "W");
    // The first 10 bytes are three 3-byte box characters and an LF.
    EXPECT_EQ(bbs.take_output(n).substr(0, 10), "┌─┐\n");
}

TEST_F(Screens, ArtIsNeverWrappedAndALongScreenWaitsForTheCaller) {
    std::string art;
    // There are 30 rows, each wider than 80 columns.
    for (int i = 1; i <= 30; ++i) art += "row " + std::to_string(i) + " " + std::string(90, '#') + "\r\n";
    put("NEWS.ASC", art);
    int n = sign_on(false, Charset::utf8);
    std::string first = bbs.take_output(n);
    EXPECT_NE(first.find("row 1 " + std::string(90, '#') + "\n"), std::string::npos) << "not wrapped at 80";
    EXPECT_NE(first.find("row 23 "), std::string::npos);
    // The first page holds rows 1 to 23, then the "More" prompt.
    EXPECT_EQ(first.find("row 24 "), std::string::npos);
    EXPECT_NE(first.find("-- More"), std::string::npos);
    EXPECT_EQ(first.find("Main menu"), std::string::npos) << "the menu waits for the screen";
    // An empty line turns the page, and the menu follows the last one.
    bbs.type(n, "");
    std::string second = bbs.take_output(n);
    EXPECT_NE(second.find("row 30 "), std::string::npos);
    EXPECT_NE(second.find("Main menu of The Night Owl"), std::string::npos);
    EXPECT_EQ(bbs.line(n).road, Road::Menu);
}

TEST_F(Screens, CodesAreFilledForTheCaller) {
    put("NEWS.ASC", "Hello @USER@, last here @LASTCALL@; @CALLERS@ callers; @UNKNOWN@ stays\r\n");
    bbs.add_user("Bob", "secret2");
    int n = sign_on(false, Charset::utf8);
    // "2 callers" counts Alice and Bob. An unknown code stays as written, and a first call shows
    // "never".
    EXPECT_NE(bbs.take_output(n).find("Hello Alice, last here never; 2 callers; @UNKNOWN@ stays\n"), std::string::npos);
    bbs.hang_up(n);
    account_record alice;
    ASSERT_TRUE(load_account("Alice", alice));
    // The year since 1980 is in bits 9 and up, the month in bits 5 to 8 and the day in bits 0 to
    // 4: 46, 12 and 1.
    alice.last_call_date = (46 << 9) | (12 << 5) | 1;  // 2026-12-01
    bbs.write_account(alice);
    // On this new call, the last call before it is the stored date.
    n = sign_on(false, Charset::utf8);
    EXPECT_NE(bbs.take_output(n).find("Hello Alice, last here 2026-12-01;"), std::string::npos);
}

TEST_F(Screens, TheMenuHeadAndTheGoodbye) {
    put("HEAD.ASC", "== HEAD ==\r\n");
    put("BYE.ASC", "== BYE @USER@ ==\r\n");
    int n = sign_on(false, Charset::utf8);
    std::string out = bbs.take_output(n);
    // The menu head comes before the menu.
    EXPECT_LT(out.find("== HEAD ==\n"), out.find("Main menu"));
    bbs.type(n, "G");
    out = bbs.take_output(n);
    // The goodbye screen, with its code filled, comes before the goodbye line.
    EXPECT_LT(out.find("== BYE Alice ==\n"), out.find("Goodbye, Alice. Thank you for calling The Night Owl."));
    // A choice whose screen is missing is taken all the same.
    n = sign_on(false, Charset::utf8);
    bbs.take_output(n);
    // x names the missing NOSUCH, so show_screen runs the choice at once and the menu answers it.
    bbs.type(n, "x");
    EXPECT_NE(bbs.take_output(n).find("There is no choice x"), std::string::npos);
}

TEST_F(Screens, APlugInLearnsWhenAScreenChangedAndNothingOutsideTheFolder) {
    put("NEWS.ASC", "news\r\n");
    put("NEWS.ANS", "news\r\n");
    write_file(bbs.directory() + "/SECRET.ASC", "not a screen\r\n");
    // NEWS exists in two forms, and the lowercase name finds it.
    EXPECT_GE(screen_changed("news"), 0);
    // Every name here but NOSUCH fails the name check, because of its dot, slash or blank, or
    // because it is empty. NOSUCH has no form in the folder, and SECRET.ASC lies outside it.
    for (const char *name : {"", "NOSUCH", "../SECRET", "NEWS.ASC", "screens/NEWS", "NE WS"})
        EXPECT_EQ(screen_changed(name), -1) << name;
    EXPECT_EQ(screen_changed(nullptr), -1);
}

}  // namespace
