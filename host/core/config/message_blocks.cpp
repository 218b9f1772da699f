// Message blocks: what opnmsg hands a plug-in for one of its message files,
// the selection that setmbk and rstmbk keep, and the options and messages
// read from the selected block. The files are read by the parser
// (message_parser.cpp); a file that does not parse gives an empty block
// and start-up errors.
#include "config/message_blocks.h"

#include <map>
#include <memory>
#include <set>
#include <utility>

#include "config/key_value.h"
#include "config/message_conversions.h"
#include "core.h"
#include "runtime/state.h"

// A block is never freed: a plug-in may keep its handle, and NoGhost keeps
// texts that stgopt gave it after it has closed its block, so both must
// stay valid for the life of the process. A closed block gives nothing.
struct message_block {
    std::string name;                                // the file, as errors name it
    std::string path;                                // where it was read from; empty when it was not
    std::shared_ptr<const bbs::MessageFile> file;    // null when it did not load
    bool closed = false;
    std::map<int, std::string> option_texts;         // what stgopt handed out, by number
    std::map<int, std::string> declared;             // message number -> argument kinds
    std::set<int> misfits_audited;                   // messages whose misfit is in the audit trail
    std::map<int, char> option_names;                // option number -> OPTION_NAMES_*
};

namespace {

using bbs::EntryKind;
using bbs::MessageEntry;
using bbs::report_startup_error;

bool g_test_mode = false;
std::vector<std::unique_ptr<message_block>> g_blocks;
message_block *g_current = nullptr;
std::vector<message_block *> g_saved;

// A routine that calls setmbk without rstmbk, again and again, must not make
// the stack grow without end; the oldest saved selections go first.
constexpr size_t kMaxSaved = 256;

// Files already parsed, by path and mode, with the text they were parsed
// from: a second opnmsg of an unchanged file shares the parse.
struct CachedFile {
    std::string text;
    std::shared_ptr<const bbs::MessageFile> file;
};
std::map<std::pair<std::string, bool>, CachedFile> g_cache;

std::shared_ptr<const bbs::MessageFile> load(const std::string &path, const std::string &name, std::string text) {
    auto key = std::make_pair(path, g_test_mode);
    if (auto it = g_cache.find(key); it != g_cache.end() && it->second.text == text) return it->second.file;

    std::vector<std::string> errors;
    std::optional<bbs::MessageFile> parsed = bbs::parse_message_text(name, text, errors);
    for (const std::string &e : errors) report_startup_error(e);
    if (!parsed) return nullptr;
    if (g_test_mode) {
        for (auto &[number, entry] : parsed->entries)
            if (entry.kind == EntryKind::message) entry.text = bbs::test_mode_text(number, entry.text);
    }
    auto file = std::make_shared<const bbs::MessageFile>(std::move(*parsed));
    g_cache[key] = CachedFile{std::move(text), file};
    return file;
}

std::string kind_description(EntryKind kind) {
    switch (kind) {
    case EntryKind::message: return "a message";
    case EntryKind::text: return "a text";
    case EntryKind::number: return "a number";
    case EntryKind::long_number: return "a long";
    case EntryKind::hex: return "a hex";
    case EntryKind::yesno: return "a yesno";
    }
    return "?";
}

// The line (from 1) where an operator has put a '#' before the entry of
// option `number`, and the entry's name; 0 when there is none.
std::pair<int, std::string> commented_out(const std::string &path, int number) {
    std::string text, why;
    if (path.empty() || !bbs::read_whole_file(path, text, why)) return {0, ""};
    const std::string wanted = std::to_string(number);
    int line = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string row = text.substr(start, end - start);
        start = end + 1;
        ++line;
        size_t at = row.find_first_not_of(" \t");
        if (at == std::string::npos || row[at] != '#') continue;
        at = row.find_first_not_of(" \t#", at);
        if (at == std::string::npos || row.compare(at, wanted.size(), wanted) != 0) continue;
        size_t after = at + wanted.size();
        if (after >= row.size() || (row[after] != ' ' && row[after] != '\t')) continue;
        size_t name_at = row.find_first_not_of(" \t", after);
        size_t name_end = name_at == std::string::npos ? name_at : row.find_first_of(" \t=", name_at);
        std::string name = name_at == std::string::npos ? "" : row.substr(name_at, name_end - name_at);
        // An entry's name is a word of capitals, digits and '_'.
        bool is_name = !name.empty() && name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos;
        if (!is_name) continue;
        return {line, name};
    }
    return {0, ""};
}

// The entry of option `number` of the selected block, when it is of the
// kind that `operation` reads. Faults are start-up errors; a block that did
// not load has had its fault reported already and gives nothing quietly.
const MessageEntry *find_option(int number, EntryKind kind, const char *operation) {
    const std::string n = std::to_string(number);
    if (g_current == nullptr) {
        report_startup_error(std::string(operation) + "(" + n + ") called while no message file is selected");
        return nullptr;
    }
    if (g_current->closed) {
        report_startup_error(g_current->name + ": " + operation + "(" + n + ") called after the file was closed");
        return nullptr;
    }
    if (!g_current->file) return nullptr;
    const MessageEntry *e = g_current->file->find(number);
    if (e == nullptr) {
        const std::string reads = "the module reads it with " + std::string(operation) + ", " + kind_description(kind) +
                                  " option";
        if (auto [line, name] = commented_out(g_current->path, number); line > 0)
            report_startup_error(g_current->name + ":" + std::to_string(line) + ": option " + n +
                                 (name.empty() ? "" : " (" + name + ")") + " is commented out; take away the '#' (" +
                                 reads + ")");
        else
            report_startup_error(g_current->name + ": no option " + n + " (" + reads + ")");
        return nullptr;
    }
    if (e->kind != kind) {
        report_startup_error(g_current->name + ":" + std::to_string(e->line) + ": entry " + n + " (" + e->name +
                             ") is " + kind_description(e->kind) + ", but the module reads it with " + operation +
                             ", " + kind_description(kind) + " option");
        return nullptr;
    }
    return e;
}

// A number option in the range the module gives. A value outside it is the
// operator's to mend, so it is reported; the module still gets a value in
// its range, to run on until the host refuses to serve.
long long ranged_option(int number, long long minimum, long long maximum, EntryKind kind, const char *operation) {
    const bool hex = kind == EntryKind::hex;
    if (minimum > maximum) {
        report_startup_error((g_current ? g_current->name + ": " : std::string()) + operation + "(" +
                             std::to_string(number) + ") called with the empty range " +
                             bbs::option_range_text(minimum, maximum, hex));
        return minimum;
    }
    const MessageEntry *e = find_option(number, kind, operation);
    if (e == nullptr) return minimum;
    if (e->value < minimum || e->value > maximum) {
        report_startup_error(g_current->name + ":" + std::to_string(e->line) + ": option " + std::to_string(number) +
                             " (" + e->name + ") is " + bbs::option_value_text(e->value, hex) + ", outside " +
                             bbs::option_range_text(minimum, maximum, hex));
        return e->value < minimum ? minimum : maximum;
    }
    return e->value;
}

}  // namespace

namespace bbs {

void set_message_test_mode(bool on) { g_test_mode = on; }
bool message_test_mode() { return g_test_mode; }

const char *current_message_text(int number) {
    if (g_current == nullptr || g_current->closed || !g_current->file) return nullptr;
    const MessageEntry *e = g_current->file->find(number);
    return e != nullptr && e->kind == EntryKind::message ? e->text.c_str() : nullptr;
}

const MessageEntry *current_message_entry(int number) {
    if (g_current == nullptr || g_current->closed || !g_current->file) return nullptr;
    const MessageEntry *e = g_current->file->find(number);
    return e != nullptr && e->kind == EntryKind::message ? e : nullptr;
}

const char *current_declared_kinds(int number) {
    if (g_current == nullptr) return nullptr;
    auto it = g_current->declared.find(number);
    return it == g_current->declared.end() ? nullptr : it->second.c_str();
}

bool first_misfit(int number) { return g_current != nullptr && g_current->misfits_audited.insert(number).second; }

std::vector<NamedOption> named_options() {
    std::vector<NamedOption> out;
    for (const auto &block : g_blocks) {
        if (!block->file) continue;
        for (const auto &[number, names] : block->option_names) {
            const MessageEntry *e = block->file->find(number);
            if (e == nullptr || e->kind != EntryKind::text) continue;  // reported when it was read
            out.push_back({block->name, e->line, number, e->name, names, e->text});
        }
    }
    return out;
}

std::string current_block_name() { return g_current ? g_current->name : std::string(); }

size_t message_selection_depth() { return g_saved.size(); }

void reset_message_blocks() {
    for (auto &block : g_blocks) block->closed = true;
    g_current = nullptr;
    g_saved.clear();
    g_cache.clear();
}

}  // namespace bbs

struct message_block *opnmsg(const char *file_name) {
    auto block = std::make_unique<message_block>();
    std::string requested = file_name ? file_name : "";
    if (requested.empty()) {
        block->name = "(no name)";
        report_startup_error("opnmsg called without a file name");
    } else {
        std::string path = bbs::find_file_ignoring_case(requested);
        std::string text, why;
        if (!bbs::read_whole_file(path, text, why)) {
            block->name = requested;
            report_startup_error(bbs::cannot_read(path, why));
        } else {
            block->name = bbs::base_name(path);
            block->path = path;
            block->file = load(path, block->name, std::move(text));
        }
    }
    g_current = block.get();
    g_blocks.push_back(std::move(block));
    return g_current;
}

void setmbk(struct message_block *block) {
    bbs::note_polling_work();
    if (g_saved.size() >= kMaxSaved) g_saved.erase(g_saved.begin());
    g_saved.push_back(g_current);
    g_current = block;
}

void rstmbk(void) {
    if (g_saved.empty()) return;
    g_current = g_saved.back();
    g_saved.pop_back();
}

void clsmsg(struct message_block *block) {
    if (block != nullptr) block->closed = true;
}

char *stgopt(int number) {
    static char nothing[1];
    nothing[0] = '\0';
    const MessageEntry *e = find_option(number, EntryKind::text, "stgopt");
    if (e == nullptr) return nothing;
    auto it = g_current->option_texts.try_emplace(number, e->text).first;
    return it->second.data();
}

int numopt(int number, int minimum, int maximum) {
    return static_cast<int>(ranged_option(number, minimum, maximum, EntryKind::number, "numopt"));
}

long lngopt(int number, long minimum, long maximum) {
    return static_cast<long>(ranged_option(number, minimum, maximum, EntryKind::long_number, "lngopt"));
}

unsigned hexopt(int number, unsigned minimum, unsigned maximum) {
    return static_cast<unsigned>(ranged_option(number, minimum, maximum, EntryKind::hex, "hexopt"));
}

int16_t ynopt(int number) {
    const MessageEntry *e = find_option(number, EntryKind::yesno, "ynopt");
    return e != nullptr && e->value != 0 ? 1 : 0;
}

// The plug-in's declaration of the messages it shows: each text of the file
// must take exactly the arguments it passes, or the host does not serve.
void declare_messages(const struct message_declaration *messages, int count) {
    if (g_current == nullptr || messages == nullptr) return;
    for (int i = 0; i < count; ++i) {
        const int number = messages[i].number;
        const std::string kinds = messages[i].kinds != nullptr ? messages[i].kinds : "";
        g_current->declared[number] = kinds;
        if (!g_current->file || g_current->closed) continue;  // its fault is reported already
        const MessageEntry *e = g_current->file->find(number);
        const std::string passes = "the plug-in passes " + bbs::kinds_in_words(kinds);
        if (e == nullptr) {
            report_startup_error(g_current->name + ": no message " + std::to_string(number) + " (" + passes + ")");
            continue;
        }
        if (e->kind != EntryKind::message) {
            report_startup_error(g_current->name + ":" + std::to_string(e->line) + ": entry " + std::to_string(number) +
                                 " (" + e->name + ") is " + kind_description(e->kind) +
                                 ", but the plug-in shows it as a message (" + passes + ")");
            continue;
        }
        std::string misfit = bbs::conversion_misfit(e->text, kinds);
        if (!misfit.empty())
            report_startup_error(g_current->name + ":" + std::to_string(e->line) + ": message " +
                                 std::to_string(number) + " (" + e->name + ") does not fit its arguments: " + misfit +
                                 " (" + passes + ")");
    }
}

void declare_option_names(const struct option_name_declaration *options, int count) {
    if (g_current == nullptr || options == nullptr) return;
    for (int i = 0; i < count; ++i) g_current->option_names[options[i].number] = options[i].names;
}
