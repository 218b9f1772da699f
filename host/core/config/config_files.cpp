// WGSERV.CFG and CLASSES.CFG.
//
// WGSERV.CFG holds KEY=VALUE lines (see key_value.h for blanks, comments
// and line ends). DLL=NAME lines name the plug-ins in load order; every
// other key is one of the settings of setting_table.def, each at most once.
// An unknown key is an error: a misspelt setting must not fall back to its
// default unnoticed.
//
// CLASSES.CFG holds one section per user class:
//
//     [DEMO]
//     DESCRIPTION=Visitors trying the board
//     KEYS=
//     AUTO_SWITCH=USER
//     FLAGS=10        # hexadecimal class_flags; 10: switch to AUTO_SWITCH when credits are posted
//     CREDITS=0       # credits a new account starts with
//
// Keys left out take the values shown above, except AUTO_SWITCH (none) and
// FLAGS (0).
#include "config/config_files.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "config/key_value.h"
#include "runtime/text_util.h"

namespace bbs {
namespace {

// ------------------------------------------------------------- WGSERV.CFG

// Reads WGSERV.CFG one line at a time into `cfg`, then checks what one
// setting says about another.
class HostConfigReader {
public:
    // Every setting starts at its default; faults found in the setting table itself name the file
    // but no line.
    explicit HostConfigReader(const std::string &file_name) : file_name_(file_name) {
        std::vector<std::string> faults;  // of the table itself
        set_defaults(cfg_, &faults);
        for (const std::string &f : faults) cfg_.errors.push_back(file_name_ + ": " + f);
    }

    // Channels are given out only after every line has been read, because LINES and CHANNELS may
    // come in either order. The related checks come last, once every value is final. Since cfg_ is
    // moved out, read is called only once.
    HostConfig read(std::string_view text) {
        for (const ConfigLine &l : read_config_lines(text)) read_line(l);
        give_channels();
        check_related();
        return std::move(cfg_);
    }

private:
    void error(int line, const std::string &what) {
        cfg_.errors.push_back(file_name_ + ":" + std::to_string(line) + ": " + what);
    }

    // Section lines and lines with no '=' are errors here; DLL is recognised in any case through
    // same_key, and every other key goes to the setting table.
    void read_line(const ConfigLine &l) {
        if (l.type == ConfigLine::section) {
            error(l.number, "sections are not used in this file ('[" + l.key + "]')");
        } else if (l.type == ConfigLine::malformed) {
            error(l.number, "expected KEY=VALUE, found '" + l.value + "'");
        } else if (same_key(l.key, "DLL")) {
            read_dll(l);
        } else {
            read_setting(l);
        }
    }

    // Only ASCII letters, digits, '_', '-' and '.' are allowed and the first character may not be
    // '.', so a name can hold no '/' and can be neither ".." nor a name such as ".x".
    static bool is_plugin_name(const std::string &name) {
        return !name.empty() && name[0] != '.' && std::all_of(name.begin(), name.end(), [](char c) {
            return is_digit(c) || c == '_' || c == '-' || c == '.' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
    }

    // Duplicates are compared in upper case, so "krvfv" after "KRVFV" is refused. try_emplace
    // keeps the line of the first listing for the message.
    void read_dll(const ConfigLine &l) {
        const std::string upper = upper_cased(l.value);
        if (l.value.empty()) {
            error(l.number, "DLL= names no plug-in");
        } else if (!is_plugin_name(l.value)) {
            error(l.number, "DLL=" + l.value + ": a plug-in name holds only letters, digits, '_', '-' and '.'");
        } else if (auto [it, fresh] = dll_on_.try_emplace(upper, l.number); !fresh) {
            error(l.number, "DLL=" + l.value + " is listed twice (first on line " + std::to_string(it->second) + ")");
        } else {
            cfg_.dlls.push_back({l.value, l.number});
        }
    }

    // For the error message: "DLL" followed by every key of the setting table, in the table's
    // order.
    static std::string known_keys() {
        std::string out = "DLL";
        for (const Setting &s : setting_table()) out += std::string(", ") + s.key;
        return out;
    }

    // A repeated setting is refused before its value is read, so the first value stays. set_on_ is
    // keyed by the table's own spelling of the key, so two spellings that find_setting maps to the
    // same setting count as a repeat.
    void read_setting(const ConfigLine &l) {
        const Setting *setting = find_setting(l.key);
        if (setting == nullptr) {
            error(l.number, "unknown setting '" + l.key + "' (known: " + known_keys() + ")");
            return;
        }
        if (auto [it, fresh] = set_on_.try_emplace(setting->key, l.number); !fresh) {
            error(l.number, std::string(setting->key) + " is set twice (first on line " + std::to_string(it->second) + ")");
            return;
        }
        // The setting's reader stores into cfg_ and returns the empty string, or else the reason,
        // which is reported at this line.
        std::string why = setting->read(*setting, l.value, cfg_);
        if (!why.empty()) error(l.number, why);
    }

    // Line n gets channel n unless CHANNELS says otherwise; CHANNELS must
    // give every line one.
    void give_channels() {
        // With no CHANNELS line, LINES=3 gives channels 0, 1, 2. With CHANNELS, extra numbers are
        // dropped: LINES=2 and channels 5 7 9 give 5 7. Too few numbers is an error at the
        // CHANNELS line.
        auto it = set_on_.find("CHANNELS");
        if (it == set_on_.end()) {
            for (int n = 0; n < cfg_.lines; ++n) cfg_.channels.push_back(n);
        } else if (!cfg_.channels.empty()) {
            if (cfg_.channels.size() < static_cast<size_t>(cfg_.lines)) {
                error(it->second, "CHANNELS gives " + std::to_string(cfg_.channels.size()) + " channel numbers for " +
                                      std::to_string(cfg_.lines) + " lines");
            } else {
                cfg_.channels.resize(static_cast<size_t>(cfg_.lines));
            }
        }
    }

    // The line that set `first`, else the one that set `second` (0: neither).
    int line_of(const char *first, const char *second) {
        return set_on_.count(first) ? set_on_[first] : set_on_[second];
    }

    // An idle warning or limit of 0 and a lock-out count of 0 are not compared with anything.
    // Otherwise, for example, a warning at 300 seconds with a limit of 300 is refused, and so is a
    // lock-out after 3 failures with delays starting after 3.
    void check_related() {
        if (cfg_.idle_warn_seconds != 0 && cfg_.idle_limit_seconds != 0 &&
            cfg_.idle_warn_seconds >= cfg_.idle_limit_seconds) {
            error(line_of("IDLE_WARN_SECONDS", "IDLE_LIMIT_SECONDS"),
                  "IDLE_WARN_SECONDS (" + std::to_string(cfg_.idle_warn_seconds) +
                      ") must be below IDLE_LIMIT_SECONDS (" + std::to_string(cfg_.idle_limit_seconds) + ")");
        }
        if (cfg_.logon_failures_before_lockout != 0 &&
            cfg_.logon_failures_before_lockout <= cfg_.logon_failures_before_delay) {
            error(line_of("LOGON_FAILURES_BEFORE_LOCKOUT", "LOGON_FAILURES_BEFORE_DELAY"),
                  "LOGON_FAILURES_BEFORE_LOCKOUT (" + std::to_string(cfg_.logon_failures_before_lockout) +
                      ") must be above LOGON_FAILURES_BEFORE_DELAY (" +
                      std::to_string(cfg_.logon_failures_before_delay) + "): tries slow down before the lock-out");
        }
        if (cfg_.line_output_room < cfg_.output_buffer) {
            error(line_of("LINE_OUTPUT_ROOM", "OUTPUT_BUFFER"),
                  "LINE_OUTPUT_ROOM (" + std::to_string(cfg_.line_output_room) + ") is below OUTPUT_BUFFER (" +
                      std::to_string(cfg_.output_buffer) + "): a full output buffer must fit a line's room");
        }
        // Both the certificate and the key, or neither.
        if (cfg_.web_tls_cert.empty() != cfg_.web_tls_key.empty()) {
            error(line_of("WEB_TLS_CERT", "WEB_TLS_KEY"),
                  "WEB_TLS_CERT and WEB_TLS_KEY go together: HTTPS needs both the certificate and its key");
        }
    }

    // A reference to the caller's string, so that string must outlive the reader;
    // parse_host_config keeps the reader alive only for one expression.
    const std::string &file_name_;
    HostConfig cfg_;
    // Also gives give_channels the line of CHANNELS and gives line_of the lines it names.
    std::map<std::string, int> set_on_;   // setting key -> line that set it
    std::map<std::string, int> dll_on_;   // DLL name, upper case -> its line
};

// ------------------------------------------------------------ CLASSES.CFG

// Reads CLASSES.CFG one line at a time, then checks what one class says
// about another.
class ClassesReader {
public:
    explicit ClassesReader(const std::string &file_name) : file_name_(file_name) {}

    // A file with no class gets "defines no class" only when nothing else was wrong with it, so a
    // file whose every header was refused reports just those headers.
    ClassesConfig read(std::string_view text) {
        for (const ConfigLine &l : read_config_lines(text)) read_line(l);
        check_classes();
        if (out_.classes.empty() && out_.errors.empty()) out_.errors.push_back(file_name_ + ": defines no class");
        return std::move(out_);
    }

private:
    void error(int line, const std::string &what) {
        out_.errors.push_back(file_name_ + ":" + std::to_string(line) + ": " + what);
    }

    // Keys under a refused header are skipped silently, so a bad header gives one error rather
    // than one for each of its keys. Keys before any header are errors.
    void read_line(const ConfigLine &l) {
        if (l.type == ConfigLine::malformed) {
            error(l.number, "expected [CLASS] or KEY=VALUE, found '" + l.value + "'");
        } else if (l.type == ConfigLine::section) {
            begin_class(l);
        } else if (in_bad_section_) {
            // its header was refused already
        } else if (out_.classes.empty()) {
            error(l.number, l.key + "= stands before the first [CLASS] line");
        } else {
            read_key(l);
        }
    }

    // The flag is set first so that each early return leaves the section refused; it is cleared
    // only for an accepted class. key_lines_ grows alongside classes, so index i of each belongs
    // to the same class.
    void begin_class(const ConfigLine &l) {
        in_bad_section_ = true;
        if (std::string why = check_class_name(l.key, "class name"); !why.empty()) {
            error(l.number, why);
            return;
        }
        auto same = std::find_if(out_.classes.begin(), out_.classes.end(),
                                 [&](const ClassDefinition &c) { return same_key(c.name, l.key); });
        if (same != out_.classes.end()) {
            error(l.number, "class " + l.key + " is defined twice (first on line " + std::to_string(same->line) + ")");
            return;
        }
        in_bad_section_ = false;
        ClassDefinition c;
        c.name = l.key;
        c.line = l.number;
        out_.classes.push_back(std::move(c));
        key_lines_.emplace_back();
    }

    // A key is matched with case ignored but recorded under its canonical spelling, so "flags" and
    // then "FLAGS" in one class count as a repeat.
    void read_key(const ConfigLine &l) {
        static const char *const keys[] = {"DESCRIPTION", "KEYS", "AUTO_SWITCH", "FLAGS", "CREDITS"};
        ClassDefinition &c = out_.classes.back();
        const char *key = nullptr;
        for (const char *k : keys)
            if (same_key(l.key, k)) key = k;
        if (key == nullptr) {
            error(l.number, "unknown key '" + l.key + "' (known: DESCRIPTION, KEYS, AUTO_SWITCH, FLAGS, CREDITS)");
            return;
        }
        if (auto [it, fresh] = key_lines_.back().try_emplace(key, l.number); !fresh) {
            error(l.number, std::string(key) + " is set twice in class " + c.name + " (first on line " +
                                std::to_string(it->second) + ")");
            return;
        }
        if (std::string why = read_value(c, key, l.value); !why.empty()) error(l.number, why);
    }

    // The loop runs one step past the end, adding a comma there so the last word is flushed. "A,
    // B,,C" gives A, B and C; empty words are dropped.
    static std::vector<std::string> split_keys(const std::string &value) {
        std::vector<std::string> keys;
        std::string word;
        for (size_t i = 0; i <= value.size(); ++i) {
            char ch = i < value.size() ? value[i] : ',';
            if (ch == ',' || ch == ' ' || ch == '\t') {
                if (!word.empty()) keys.push_back(word);
                word.clear();
            } else {
                word += ch;
            }
        }
        return keys;
    }

    // Puts one key's value into class `c`: the empty string when it did,
    // else what is wrong with it.
    static std::string read_value(ClassDefinition &c, const std::string &key, const std::string &value) {
        // AUTO_SWITCH gets only its name checked here; whether it is a class is settled in
        // check_classes, because it may name a class defined further down. Empty means no switch.
        long long v = 0;
        if (key == "DESCRIPTION") {
            if (value.size() > 39) return "DESCRIPTION is longer than 39 characters";
            c.description = value;
        } else if (key == "KEYS") {
            std::vector<std::string> keys = split_keys(value);
            c.keys.insert(c.keys.end(), keys.begin(), keys.end());
            auto bad = std::find_if(c.keys.begin(), c.keys.end(), [](const std::string &w) { return !is_key_name(w); });
            if (bad != c.keys.end()) return "KEYS: '" + *bad + "' is not a key name";
        } else if (key == "AUTO_SWITCH") {
            std::string why = value.empty() ? "" : check_class_name(value, "AUTO_SWITCH");
            if (!why.empty()) return why;
            c.auto_switch = value;
        } else if (key == "FLAGS") {
            // One or two hexadecimal digits: "10" gives 0x10, while "1FF" and "" are refused.
            if (value.empty() || value.size() > 2 || !std::all_of(value.begin(), value.end(), is_hex_digit))
                return "FLAGS: '" + value + "' is not a hexadecimal byte 00..FF";
            std::from_chars(value.data(), value.data() + value.size(), v, 16);
            c.flags = static_cast<uint8_t>(v);
        } else {  // CREDITS
            std::string why = read_decimal(value, "CREDITS", 0, INT32_MAX, v);
            if (!why.empty()) return why;
            c.credits = static_cast<int32_t>(v);
        }
        return "";
    }

    // Runs after the whole file has been read, so an AUTO_SWITCH may name a class defined later.
    // Each lookup in `lines` finds a recorded line, because auto_switch is non-empty only when
    // AUTO_SWITCH was set, and the flag test requires FLAGS to have been set.
    void check_classes() {
        for (size_t i = 0; i < out_.classes.size(); ++i) {
            const ClassDefinition &c = out_.classes[i];
            std::map<std::string, int> &lines = key_lines_[i];
            if (!c.auto_switch.empty()) {
                bool exists = std::any_of(out_.classes.begin(), out_.classes.end(),
                                          [&](const ClassDefinition &o) { return same_key(o.name, c.auto_switch); });
                if (!exists)
                    error(lines["AUTO_SWITCH"],
                          "AUTO_SWITCH names " + c.auto_switch + ", which is not a class of this file");
            }
            if ((c.flags & 0x10) != 0 && c.auto_switch.empty() && lines.count("FLAGS")) {
                error(lines["FLAGS"], "FLAGS of class " + c.name +
                                          " has bit 10 (switch when credits are posted) but no AUTO_SWITCH class");
            }
        }
    }

    const std::string &file_name_;
    ClassesConfig out_;
    // Lines of each key in each class, to refuse a key set twice and to
    // name the line in the checks made once the whole file is read.
    std::vector<std::map<std::string, int>> key_lines_;
    // True from a refused [CLASS] header until the next header is accepted.
    bool in_bad_section_ = false;
};

}  // namespace

HostConfig parse_host_config(const std::string &file_name, std::string_view text) {
    return HostConfigReader(file_name).read(text);
}

// An unreadable file is still parsed as empty text, so the result carries every default, plus any
// fault of the table, before the one read error.
HostConfig load_host_config(const std::string &path) {
    std::string text, why;
    if (!read_whole_file(path, text, why)) {
        HostConfig cfg = parse_host_config(base_name(path), "");
        cfg.errors.push_back(cannot_read(path, why));
        return cfg;
    }
    return parse_host_config(base_name(path), text);
}

ClassesConfig parse_classes(const std::string &file_name, std::string_view text) {
    return ClassesReader(file_name).read(text);
}

// An unreadable file gives only the read error: nothing is parsed, so "defines no class" is not
// added.
ClassesConfig load_classes(const std::string &path) {
    std::string text, why;
    if (!read_whole_file(path, text, why)) {
        ClassesConfig out;
        out.errors.push_back(cannot_read(path, why));
        return out;
    }
    return parse_classes(base_name(path), text);
}

}  // namespace bbs
