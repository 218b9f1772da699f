// Fuzz target for the SSH pty and window-change requests (scripts/fuzz):
// what a client says of its terminal reaches a line of the core as the SSH
// server hands it on. Oracles: the terminal type kept is printable and at
// most 40 bytes; the screen the line has is within 1..255 each way once any
// size was told, and the last size told (held to 255) wins; a size of 0 or
// less changes nothing; the host's texts then wrap within that width.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>

#include "core.h"
#include "fuzz_check.h"
#include "net/ssh_server.h"
#include "runtime/state.h"
#include "terminal/layout.h"
#include "terminal/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = [] {
        bbs::set_line_count(1);
        return true;
    }();
    (void)ready;
    FuzzedDataProvider in(data, size);
    bbs::Line &line = *bbs::line_at(0);
    line.call.terminal.window_width = line.call.terminal.window_length = 0;
    line.account = account_record{};
    line.call.terminal.type.clear();
    line.road = bbs::Road::AskUserId;
    int width = 0, length = 0;  // what the model expects: 0 none told
    while (in.remaining_bytes() > 0) {
        if (in.ConsumeBool()) {  // a pty request: the terminal's name and size
            const std::string term = in.ConsumeRandomLengthString(80);
            const std::string name = bbs::ssh_terminal_name(term.c_str());
            if (name.size() > 40) fuzz::fault("a terminal name longer than 40 bytes", name);
            for (unsigned char c : name)
                if (c < 32 || c > 126) fuzz::fault("an unprintable terminal name", name);
            bbs::line_set_terminal_type(0, name);
            if (line.call.terminal.type.size() > 40) fuzz::fault("a terminal type kept longer than 40 bytes", line.call.terminal.type);
        }
        // The size, as the client's 32-bit numbers reach the callback.
        const int w = static_cast<int>(in.ConsumeIntegral<uint32_t>() % 70000) - (in.ConsumeBool() ? 5 : 0);
        const int h = static_cast<int>(in.ConsumeIntegral<uint32_t>() % 70000) - (in.ConsumeBool() ? 5 : 0);
        bbs::line_set_screen(0, w, h);
        if (w > 0) width = std::min(w, 255);
        if (h > 0) length = std::min(h, 255);
        if (width > 0 && line.account.screen_width != width) fuzz::fault("the screen width is not the last told");
        if (length > 0 && line.account.screen_length != length) fuzz::fault("the screen length is not the last told");
        if (line.call.terminal.wrap_width != line.account.screen_width) fuzz::fault("the wrap width does not follow the screen");
    }
    const int columns = bbs::screen_columns(line);
    if (columns < 1 || columns > 255) fuzz::fault("screen columns out of range");
    const std::string text = "A line of the host's own text, long enough to wrap on a narrow screen, with words.";
    for (const std::string &row : bbs::text_lines(bbs::wrap_text(text, columns)))
        if (columns >= 2 && bbs::text_columns(row) > static_cast<size_t>(columns)) fuzz::fault("a row wider than the screen", row);
    return 0;
}
