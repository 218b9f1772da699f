// The host's long texts (the who list, the help) a screen at a time: as many
// lines as the caller's screen holds less one, then a "more" prompt. Enter
// shows the next page, Q stops. The mail list pages itself (mail_reader.cpp),
// since a caller acts on it between its pages.
#include <algorithm>

#include "road/road.h"

namespace bbs {

namespace {

const char *const kMorePrompt = "-- More (Enter, Q to stop) --";

void next_page(int n) {
    Line &line = *line_at(n);
    size_t rows = static_cast<size_t>(std::max(screen_rows(line) - 1, 1));
    size_t count = std::min(rows, line.call.more.lines.size());
    std::string out;
    for (size_t i = 0; i < count; ++i) out += line.call.more.lines[i] + "\n";
    line.call.more.lines.erase(line.call.more.lines.begin(), line.call.more.lines.begin() + static_cast<std::ptrdiff_t>(count));
    if (!line.call.more.lines.empty()) {
        line.road = Road::More;
        deliver(n, out + kMorePrompt);
        return;
    }
    deliver(n, out);
    line.call.more.shown = count;
    auto then = std::move(line.call.more.then);
    line.call.more.then = nullptr;
    line.road = line.call.more.back;
    line.call.more.back = Road::Menu;
    if (then) then(n);
}

}  // namespace

void show_paged(int n, const std::string &text, std::function<void(int line)> then) {
    Line &line = *line_at(n);
    line.call.more.lines = text_lines(fit_to_screen(n, text));
    line.call.more.then = std::move(then);
    next_page(n);
}

void show_paged_as_drawn(int n, const std::string &text, std::function<void(int line)> then) {
    Line &line = *line_at(n);
    line.call.more.lines = text_lines(text);
    line.call.more.then = std::move(then);
    line.call.more.back = line.road;
    next_page(n);
}

void more_input(int n, std::string_view text) {
    Line &line = *line_at(n);
    if (sameas(trimmed(text).c_str(), "Q")) line.call.more.lines.clear();
    next_page(n);
}

}  // namespace bbs
