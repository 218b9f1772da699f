// The sysop's screens on a caller's screen (see screens.h).
#include "screens/screens.h"

#include <fstream>
#include <iterator>

#include "road/road.h"
#include "terminal/date_format.h"
#include "terminal/sanitize.h"

namespace bbs {

namespace {

// A read is cut at 1 MiB; a longer file is shown cut short, not refused.
constexpr size_t kLargestScreen = 1 << 20;  // a screen is art, not a book

// This is false only when the file cannot be opened; an empty file reads as true with empty text.
bool read_file(const std::string &path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (out.size() > kLargestScreen) out.resize(kLargestScreen);
    return true;
}

std::string replaced(std::string text, std::string_view code, const std::string &value) {
    // The search resumes after the inserted value, so a value that itself holds the code, such as
    // a user-ID "@USER@", is not replaced again.
    for (size_t at = text.find(code); at != std::string::npos; at = text.find(code, at + value.size()))
        text.replace(at, code.size(), value);
    return text;
}

}  // namespace

// The screens folder setting is taken relative to the BBS directory.
std::string screens_folder() { return bbs_directory() + "/" + core().settings.screens_folder; }

bool load_screen(const Line &line, const std::string &name, ScreenText &out) {
    if (name.empty()) return false;
    const std::string folder = screens_folder();
    const TerminalProfile &p = line.call.terminal.profile;
    // Forms are tried best first. A form whose file is missing or cannot be opened falls through
    // to the next one.
    for (ScreenForm form : forms_for(p.ansi, p.charset == Charset::utf8)) {
        std::string path = screen_file_path(folder, name, form);
        if (path.empty() || !read_file(path, out.text)) continue;
        out.form = form;
        // The form and width are set only for the form that loaded.
        out.sauce_width = strip_sauce(out.text);
        return true;
    }
    return false;
}

std::string fill_screen_codes(std::string_view text, const Line &line) {
    // With no '@' in the text there can be no code, so the text is returned as is.
    if (text.find('@') == std::string_view::npos) return std::string(text);
    const Core &c = core();
    // A zero last call marks a first call, which is shown as "never".
    std::string last = line.call.last_call_before != 0 ? shown_ncdate(ncdate(line.call.last_call_before)) : "never";
    std::string out(text);
    // The user-ID goes through sanitized before it is put into the art; the board's and sysop's
    // names go in as set.
    out = replaced(std::move(out), "@USER@", sanitized(line.account.user_id));
    out = replaced(std::move(out), "@LASTCALL@", last);
    out = replaced(std::move(out), "@BOARD@", c.settings.board_name);
    out = replaced(std::move(out), "@SYSOP@", c.settings.sysop_name);
    // Counting callers walks every account, so this is done only when the code is present.
    if (out.find("@CALLERS@") != std::string::npos)
        out = replaced(std::move(out), "@CALLERS@", std::to_string(all_accounts().size()));
    return out;
}

bool show_screen(int n, const std::string &name, std::function<void(int line)> then) {
    Line *line = line_at(n);
    ScreenText screen;
    // then still runs when the screen is missing, so the caller's road goes on as if it had been
    // shown.
    if (line == nullptr || !load_screen(*line, name, screen)) {
        if (then) then(n);
        return false;
    }
    const bool ansi = line->call.terminal.profile.ansi;
    // Codes are filled after conversion, so they land in UTF-8 text.
    std::string text = fill_screen_codes(screen_as_text(screen, ansi), *line);
    // A screen that ends without a line end gets one, so what follows starts on a new line.
    if (!text.empty() && text.back() != '\n') text += '\n';
    show_paged_as_drawn(n, text, std::move(then));
    return true;
}

std::vector<std::pair<std::string, std::string>> entry_screen_pairs(const std::string &setting,
                                                                     std::vector<std::string> *faults) {
    std::vector<std::pair<std::string, std::string>> out;
    // Pieces are split at commas: "W=WHO, x=NOSUCH" gives (W, WHO) and (x, NOSUCH). Empty pieces,
    // such as one after a trailing comma, are skipped without a fault.
    for (size_t start = 0; start < setting.size();) {
        size_t comma = setting.find(',', start);
        std::string piece = trimmed(setting.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        start = comma == std::string::npos ? setting.size() : comma + 1;
        if (piece.empty()) continue;
        // The split is at the first '=', so "W=A=B" gives choice W and screen "A=B". "W" or "=WHO"
        // is a fault.
        size_t eq = piece.find('=');
        std::string choice = eq == std::string::npos ? "" : trimmed(piece.substr(0, eq));
        std::string screen = eq == std::string::npos ? "" : trimmed(piece.substr(eq + 1));
        if (choice.empty() || screen.empty()) {
            if (faults != nullptr) faults->push_back("ENTRY_SCREENS: '" + piece + "' is not CHOICE=SCREEN");
            continue;
        }
        out.emplace_back(choice, screen);
    }
    return out;
}

// The setting is parsed again on every call. Choices are compared with case ignored, and the first
// matching pair wins.
std::string entry_screen(std::string_view choice) {
    for (const auto &[key, screen] : entry_screen_pairs(core().settings.entry_screens, nullptr))
        if (sameas(key.c_str(), std::string(choice).c_str())) return screen;
    return "";
}

std::vector<account_record> all_accounts() {
    std::vector<account_record> out;
    // With no accounts file open, the list is empty.
    if (accbb == nullptr) return out;
    dfaSetBlk(accbb);
    account_record a;
    char key[UIDSIZ] = {};
    for (int ok = dfaAcqLock(&a, key, 0, DFA_GET_FIRST, 0); ok != 0; ok = dfaAcqLock(&a, key, 0, DFA_GET_NEXT, 0)) {
        // The next record follows the key last read; one read twice ends the walk.
        if (!out.empty() && sameas(out.back().user_id, a.user_id)) break;
        out.push_back(a);
        // The key for the next read is the user-ID just read, cut to UIDSIZ.
        stlcpy(key, a.user_id, sizeof key);
    }
    // This is paired with dfaSetBlk above; every path after it passes here.
    dfaRstBlk();
    return out;
}

}  // namespace bbs
