// The caller's terminal settings: his character set, asked once in the
// new-user form, and the menu's "Terminal settings" (the set and ANSI),
// kept with his account.
//
// Nobody can be asked in words which set his terminal speaks, so the
// question shows a double line twice, once in each set, written past the
// output filter: the one that looks right is his.
#include "terminal/charset.h"
#include "road/road.h"

namespace bbs {
namespace {

const char kLineUtf8[] = "\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90";
const char kLineCp437[] = "\xCD\xCD\xCD\xCD\xCD\xCD";

const char kUserIdPrompt[] =
    "Choose a user-ID (letters, digits and blanks, at most 29, starting with a letter or digit): ";

// The two lines, past the output filter.
void show_lines(int n) {
    Core &c = core();
    std::string held = charset_flush(*line_at(n));
    if (c.terminal != nullptr) c.terminal->send(n, held + "  1) " + kLineUtf8 + "\n  2) " + kLineCp437 + "\n");
}

void ask_ansi(int n) {
    Line &line = *line_at(n);
    line.road = Road::TerminalAnsi;
    say(n, std::string("Colour and cursor control (ANSI), Y or N (Enter: ") + (line.call.terminal.profile.ansi ? "Y" : "N") +
               "): ");
}

void ask_menu_charset(int n) {
    Line &line = *line_at(n);
    line.road = Road::TerminalCharset;
    say(n, "Which of these looks like a double line?\n");
    show_lines(n);
    say(n, std::string("Your choice (Enter: ") + (line.call.terminal.profile.charset == Charset::cp437 ? "2" : "1") + "): ");
}

// Kept with his account; he goes back to the menu.
void keep_settings(int n) {
    Line &line = *line_at(n);
    line.call.terminal.profile.chosen = true;
    bool saved = false;
    plugin_call(n, [&] { saved = save_terminal_profile(line.account.user_id, line.call.terminal.profile); });
    line.road = Road::Menu;
    say(n, saved ? std::string("Your terminal settings are kept: ") + charset_name(line.call.terminal.profile.charset) + ", ANSI " +
                       (line.call.terminal.profile.ansi ? "on" : "off") + ".\n"
                 : std::string("Sorry, your settings could not be kept; they hold for this call.\n"));
    show_menu(n);
}

}  // namespace

// Going on without a number accepts the guess; the account keeps what
// holds when it is made.
void ask_charset(int n) {
    Line &line = *line_at(n);
    line.call.terminal.charset_offered = true;
    line.call.terminal.profile.chosen = true;
    say(n, "\nWelcome! Which of these looks like a double line?\n");
    show_lines(n);
    say(n, line.call.terminal.profile.charset == Charset::cp437 ? "Type 1 if only the first one does.\n"
                                                   : "Type 2 if only the second one does.\n");
    say(n, kUserIdPrompt);
}

bool charset_answer(int n, const std::string &typed) {
    Line &line = *line_at(n);
    if (!line.call.terminal.charset_offered || (typed != "1" && typed != "2")) return false;
    line.call.terminal.charset_offered = false;
    line.call.terminal.profile.charset = typed == "2" ? Charset::cp437 : Charset::utf8;
    say(n, std::string("Your character set: ") + charset_name(line.call.terminal.profile.charset) + ".\n" + kUserIdPrompt);
    return true;
}

void terminal_settings(int n) {
    Line &line = *line_at(n);
    say(n, std::string("\nTerminal settings\n  Character set: ") + charset_name(line.call.terminal.profile.charset) +
               "\n  ANSI: " + (line.call.terminal.profile.ansi ? "on" : "off") + "\n  Screen: " +
               std::to_string(line.account.screen_width) + " columns, " + std::to_string(line.account.screen_length) +
               " rows\n");
    ask_menu_charset(n);
}

void terminal_input(int n, std::string_view text) {
    Line &line = *line_at(n);
    std::string t = trimmed(text);
    if (line.road == Road::TerminalCharset) {
        if (t == "1") line.call.terminal.profile.charset = Charset::utf8;
        else if (t == "2") line.call.terminal.profile.charset = Charset::cp437;
        else if (!t.empty()) {
            say(n, "Please answer 1 or 2. ");
            return ask_menu_charset(n);
        }
        return ask_ansi(n);
    }
    if (t.empty()) return keep_settings(n);
    if (sameas(t.c_str(), "Y") || sameas(t.c_str(), "YES")) line.call.terminal.profile.ansi = true;
    else if (sameas(t.c_str(), "N") || sameas(t.c_str(), "NO")) line.call.terminal.profile.ansi = false;
    else {
        say(n, "Please answer Y or N. ");
        return ask_ansi(n);
    }
    keep_settings(n);
}

}  // namespace bbs
