// The message-file parser: the text of a plug-in's numbered messages and
// options, as the operator edits it (format: docs/message-files.md and the
// head of message_parser.cpp), read into entries. It needs nothing of the
// core, so it is built as a library of its own (bbs_message_parser) that
// the core links and a fuzzer can link alone.
#ifndef BBS_CONFIG_MESSAGE_PARSER_H
#define BBS_CONFIG_MESSAGE_PARSER_H

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bbs {

enum class EntryKind { message, text, number, long_number, hex, yesno };

// The word that names a kind in a message file ("message", "long", ...).
const char *entry_kind_word(EntryKind kind);

// The largest entry number a message file may use.
constexpr int kMaxEntryNumber = 32767;

struct MessageEntry {
    int number = 0;
    std::string name;
    EntryKind kind = EntryKind::message;
    int line = 0;                // line of the file on which the entry starts
    std::string help;            // required for options, optional for messages
    long long minimum = 0;       // number, long, hex: the range the file allows
    long long maximum = 0;
    std::string text;            // message, text: the decoded text
    long long value = 0;         // number, long, hex; yesno: 1 or 0
};

struct MessageFile {
    std::string name;                       // file name used in errors
    std::map<int, MessageEntry> entries;    // by number

    const MessageEntry *find(int number) const;
};

// Parses the text of a message file. Every error is appended to `errors` as
// "FILE:LINE: what is wrong"; the result is empty unless there was none (a
// file that does not parse is refused whole).
std::optional<MessageFile> parse_message_text(const std::string &file_name, std::string_view text,
                                              std::vector<std::string> &errors);

// The same for a file on disk; errors name the file by its base name.
std::optional<MessageFile> parse_message_file(const std::string &path, std::vector<std::string> &errors);

// Everything wrong with a message file, without loading any plug-in (for
// `bbshost check`). Empty when the file is sound.
std::vector<std::string> check_message_file(const std::string &path);

// An option's value and range as the file writes them: decimal, or
// hexadecimal without a prefix for a hex option ("1A", "0..FF").
std::string option_value_text(long long value, bool hex);
std::string option_range_text(long long minimum, long long maximum, bool hex);

}  // namespace bbs

#endif
