// prfmsg and byenow: a message text is filled only with arguments of the
// kinds its conversions take, so an operator's edit of a message file can
// at worst show a '?', never make the host read an argument that is not
// there or read a number as a text.
#include "runtime/message_format.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "terminal/ansi.h"
#include "core.h"
#include "config/message_blocks.h"
#include "config/message_conversions.h"
#include "runtime/state.h"

namespace bbs {

namespace {

// "%%" in the literal parts of a text is one percent sign.
void append_literal(std::string &out, std::string_view part) {
    for (size_t i = 0; i < part.size(); ++i) {
        out += part[i];
        if (part[i] == '%' && i + 1 < part.size() && part[i + 1] == '%') ++i;
    }
}

std::string one_conversion(const std::string &written, const message_argument &a) {
    char buffer[1100];  // width and precision are at most 999
    int n;
    if (a.kind == 's')
        n = std::snprintf(buffer, sizeof buffer, written.c_str(), a.text != nullptr ? a.text : "");
    else if (a.kind == 'l')
        n = std::snprintf(buffer, sizeof buffer, written.c_str(), a.number);
    else
        n = std::snprintf(buffer, sizeof buffer, written.c_str(), static_cast<int>(a.number));
    if (n < 0) return "?";
    if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, n);
    std::string big(static_cast<size_t>(n) + 1, '\0');
    if (a.kind == 's')
        std::snprintf(big.data(), big.size(), written.c_str(), a.text != nullptr ? a.text : "");
    big.resize(n);
    return big;
}

}  // namespace

std::string format_message(std::string_view text, const message_argument *arguments, int count, bool &fits) {
    std::vector<Conversion> conversions;
    std::string why;
    size_t offset = 0;
    std::string out;
    if (!scan_conversions(text, conversions, why, offset)) {
        fits = false;
        for (char c : text) out += c == '%' ? '?' : c;
        return out;
    }
    const std::string wanted = conversion_kinds(text);
    fits = count >= 0 && static_cast<size_t>(count) == conversions.size();
    size_t at = 0;
    for (size_t i = 0; i < conversions.size(); ++i) {
        const Conversion &c = conversions[i];
        append_literal(out, text.substr(at, c.offset - at));
        at = c.offset + c.written.size();
        if (arguments != nullptr && static_cast<int>(i) < count && arguments[i].kind == wanted[i]) {
            out += one_conversion(c.written, arguments[i]);
        } else {
            out += '?';
            fits = false;
        }
    }
    append_literal(out, text.substr(at));
    return out;
}

namespace {

// Adds message `number` of the selected block to the pending output; a
// misfit is written to the audit trail the first time it is shown.
void show(int number, const message_argument *arguments, int count) {
    const MessageEntry *e = current_message_entry(number);
    if (e == nullptr) return;
    bool fits = true;
    append_pending(format_message(ansi_markup(e->text), arguments, count, fits));
    if (fits || !first_misfit(number)) return;
    std::string kinds;
    for (int i = 0; i < count; ++i) kinds += arguments[i].kind;
    write_audit("MESSAGE DOES NOT FIT", current_block_name() + ":" + std::to_string(e->line) + ": message " +
                                            std::to_string(number) + " (" + e->name + "): " +
                                            conversion_misfit(e->text, kinds) + "; shown with '?'");
}

// The arguments of a prfmsg without kinds, read as the plug-in declared
// them. A message it did not declare is taken to have none: guessing would
// read what the plug-in may not have passed.
std::vector<message_argument> declared_arguments(int number, va_list args) {
    std::vector<message_argument> out;
    const char *kinds = current_declared_kinds(number);
    if (kinds == nullptr) return out;
    for (const char *k = kinds; *k != '\0'; ++k) {
        message_argument a{*k, 0, nullptr};
        if (*k == 's')
            a.text = va_arg(args, const char *);
        else if (*k == 'l')
            a.number = va_arg(args, long);
        else
            a.number = va_arg(args, int);
        out.push_back(a);
    }
    return out;
}

}  // namespace
}  // namespace bbs

extern "C" {

void prfmsg(int number, ...) {
    va_list args;
    va_start(args, number);
    std::vector<message_argument> list = bbs::declared_arguments(number, args);
    va_end(args);
    bbs::show(number, list.data(), static_cast<int>(list.size()));
}

void prfmsg_args(int number, const struct message_argument *arguments, int count) {
    bbs::show(number, arguments, arguments != nullptr ? count : 0);
}

void byenow(int number, ...) {
    va_list args;
    va_start(args, number);
    std::vector<message_argument> list = bbs::declared_arguments(number, args);
    va_end(args);
    byenow_args(number, list.data(), static_cast<int>(list.size()));
}

void byenow_args(int number, const struct message_argument *arguments, int count) {
    bbs::show(number, arguments, arguments != nullptr ? count : 0);
    int chan = usrnum;
    outprf(chan);
    bbsdsc(chan);
}

}  // extern "C"
