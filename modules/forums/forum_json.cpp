// Only what a post needs of JSON: one flat object whose values are texts
// and whole numbers.
#include "forum_json.h"

#include <cstdio>
#include <cstdlib>

namespace {

std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Writes a code point as one to three UTF-8 bytes; for example 0xE9 gives C3 A9. Four hex digits
// give at most 0xFFFF, so three bytes cover every value this file passes.
void put_utf8(std::string &out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A read position in a line held by reference, so the line must outlive the cursor. blanks() skips
// spaces, tabs and carriage returns, and take() skips them before the character it wants.
struct cursor {
    const std::string &s;
    size_t i = 0;
    void blanks() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
    }
    bool take(char c) {
        blanks();
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    bool text(std::string &out) {
        if (!take('"')) return false;
        out.clear();
        while (i < s.size() && s[i] != '"') {
            char c = s[i++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i >= s.size()) return false;
            char e = s[i++];
            if (e == 'n') out += '\n';
            else if (e == 't') out += '\t';
            else if (e == 'r') out += '\r';
            else if (e == 'u') {
                if (i + 4 > s.size()) return false;
                put_utf8(out, static_cast<unsigned>(std::strtoul(s.substr(i, 4).c_str(), nullptr, 16)));
                i += 4;
            } else out += e;
        }
        return take('"');
    }
    // An optional minus and the digits after it, read by strtoll. Anything else at this point,
    // such as true or a nested object, leaves i at start and fails.
    bool number(int64_t &out) {
        blanks();
        size_t start = i;
        if (i < s.size() && s[i] == '-') ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == start) return false;
        out = std::strtoll(s.substr(start, i - start).c_str(), nullptr, 10);
        return true;
    }
};

}  // namespace

// Fields in a fixed order, numbers in decimal and texts through quoted(), so the object never
// spans more than one line.
std::string post_to_json(const forum_post &p) {
    return "{\"id\":" + std::to_string(p.id) + ",\"area\":" + quoted(p.area) + ",\"thread\":" + std::to_string(p.thread) +
           ",\"reply_to\":" + std::to_string(p.reply_to) + ",\"author\":" + quoted(p.author) +
           ",\"subject\":" + quoted(p.subject) + ",\"body\":" + quoted(p.body) + ",\"posted\":" + std::to_string(p.posted) +
           "}";
}

bool post_from_json(const std::string &line, forum_post &out, std::string &why) {
    cursor c{line};
    if (!c.take('{')) {
        why = "not a JSON object";
        return false;
    }
    // An empty object is accepted and changes nothing in out.
    if (c.take('}')) return true;
    do {
        std::string key, text;
        int64_t number = 0;
        if (!c.text(key) || !c.take(':')) {
            why = "a field without a name";
            return false;
        }
        c.blanks();
        // The first character after the colon picks the reader: a quote means a text, anything
        // else must be a whole number.
        bool is_text = c.i < line.size() && line[c.i] == '"';
        if (is_text ? !c.text(text) : !c.number(number)) {
            why = "the value of " + key + " is neither a text nor a whole number";
            return false;
        }
        // Keys may come in any order; a repeated key keeps its last value, and unknown keys are
        // read and dropped. A text given for a number field leaves number at 0, so "id":"7" sets
        // id to 0.
        if (key == "id") out.id = number;
        else if (key == "area") out.area = text;
        else if (key == "thread") out.thread = number;
        else if (key == "reply_to") out.reply_to = number;
        else if (key == "author") out.author = text;
        else if (key == "subject") out.subject = text;
        else if (key == "body") out.body = text;
        else if (key == "posted") out.posted = number;
    } while (c.take(','));
    if (!c.take('}')) {
        why = "the object does not end with }";
        return false;
    }
    return true;
}
