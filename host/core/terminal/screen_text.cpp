// The operations that let a plug-in lay its own texts out for the caller's
// screen with the host's rules (host.h): the same wrap, the same count of
// columns, the same sanitiser as the host's own texts.
#include <string>

#include "runtime/state.h"
#include "terminal/layout.h"
#include "terminal/profile.h"
#include "terminal/sanitize.h"

namespace {

// The buffer a result stays in until the next call of the same operation.
char *kept_text(std::string &buffer, std::string text) {
    buffer = std::move(text);
    return buffer.data();
}

}  // namespace

using namespace bbs;

int caller_columns(void) {
    const Line *line = line_at(usrnum);
    return line != nullptr ? screen_columns(*line) : 80;
}

int caller_rows(void) {
    const Line *line = line_at(usrnum);
    return line != nullptr ? screen_rows(*line) : 24;
}

char *wrap_columns(const char *text, int width, int hang) {
    static std::string buffer;
    return kept_text(buffer, text != nullptr ? wrap_text(text, width, hang < 0 ? 0 : hang, false) : "");
}

int text_columns_of(const char *text) { return text != nullptr ? static_cast<int>(text_columns(text)) : 0; }

char *clean_text(const char *text) {
    static std::string buffer;
    if (text == nullptr) return kept_text(buffer, "");
    std::string out;
    std::string_view all(text);
    // Line by line, so that the line ends stay and every other control goes.
    for (size_t start = 0; start <= all.size();) {
        size_t nl = all.find('\n', start);
        std::string_view piece = all.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        out += sanitized(piece, Sanitize::drop);
        if (nl == std::string_view::npos) break;
        out += '\n';
        start = nl + 1;
    }
    return kept_text(buffer, out);
}
