// Fuzz target for the web terminal's frames (scripts/fuzz): text frames
// are control messages ("resize COLUMNS ROWS"), binary frames are typing.
//
// Input: frames, each a kind byte and a length-prefixed body. Oracles: a
// resize is taken only with both sizes in 1..1000, and written again it
// reads the same; every well-formed resize in range is taken; binary
// frames go through the line editor as a terminal's bytes do, and the lines
// it hands on hold no control byte and never pass the input limit.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz_check.h"
#include "net/transport.h"
#include "web/web_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int limit = in.ConsumeIntegralInRange(1, 255);
    bbs::LineEditor editor(limit);
    while (in.remaining_bytes() > 0) {
        const int kind = in.ConsumeIntegralInRange(0, 2);
        if (kind == 0) {  // a text frame as it came
            const std::string frame = in.ConsumeRandomLengthString(64);
            int columns = -1, rows = -1;
            if (!bbs::parse_resize(frame, columns, rows)) continue;
            if (columns < 1 || columns > 1000 || rows < 1 || rows > 1000) fuzz::fault("a resize out of range taken", frame);
            int c2 = 0, r2 = 0;
            if (!bbs::parse_resize("resize " + std::to_string(columns) + " " + std::to_string(rows), c2, r2) || c2 != columns ||
                r2 != rows)
                fuzz::fault("a resize written again reads otherwise", frame);
        } else if (kind == 1) {  // a resize as the page sends it
            const int columns = in.ConsumeIntegralInRange(-5, 1005), rows = in.ConsumeIntegralInRange(-5, 1005);
            const std::string frame = "resize " + std::to_string(columns) + " " + std::to_string(rows);
            int c2 = 0, r2 = 0;
            const bool taken = bbs::parse_resize(frame, c2, r2);
            const bool in_range = columns >= 1 && columns <= 1000 && rows >= 1 && rows <= 1000;
            if (taken != in_range || (taken && (c2 != columns || r2 != rows))) fuzz::fault("a resize the page sends is misread", frame);
        } else {  // a binary frame: typing
            const std::string frame = in.ConsumeRandomLengthString(128);
            editor.feed(
                frame, false, [](std::string_view) {},
                [&](const std::string &line) {
                    if (line.size() > static_cast<size_t>(limit)) fuzz::fault("a line longer than the limit", line);
                    for (unsigned char c : line)
                        if (c < 0x20 || c == 0x7F) fuzz::fault("a control byte in a line", line);
                },
                [] { return false; });
        }
    }
    return 0;
}
