// The message-file parser and its conversion rules alone, without the
// core: these tests link only the parser's library.
#include "config/message_parser.h"

#include <gtest/gtest.h>

#include "config/message_conversions.h"

namespace {

using bbs::EntryKind;

// Also checks, for every call, that a result comes back exactly when no error was reported.
std::vector<std::string> parse_errors(const std::string &text) {
    std::vector<std::string> errors;
    std::optional<bbs::MessageFile> file = bbs::parse_message_text("T.MCV", text, errors);
    EXPECT_EQ(file.has_value(), errors.empty());
    return errors;
}

// A failed parse reports its first error and yields an empty file instead of throwing, so the test
// goes on to report its own checks.
bbs::MessageFile parse_ok(const std::string &text) {
    std::vector<std::string> errors;
    std::optional<bbs::MessageFile> file = bbs::parse_message_text("T.MCV", text, errors);
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front());
    return file.value_or(bbs::MessageFile{});
}

// Starts with a byte-order mark and CRLF line ends. Also covers a comment after '=', and a comment
// and a blank line between continuation lines. Two quoted texts on one line are joined, and an
// empty message has help. The kind YesNo and the value YES differ in case, the hex value 1f is
// lowercase, FFFFFFFF is the widest hex, and a long value lies past the 32-bit range.
TEST(MessageFileParse, ReadsEveryKindWithCommentsContinuationsAndEscapes) {
    bbs::MessageFile f = parse_ok(
        "\xEF\xBB\xBF# Call Back\r\n"
        "\r\n"
        "14 CB_WAIT_NOT_OVER message = \"You may call again on %s at %s.\\n\"\r\n"
        "20 FBK_HELP message =   # help screen\n"
        "    \"First line\\n\"\n"
        "    # a note between the lines\n"
        "\n"
        "    \"Tab\\there, quote \\\" backslash \\\\ bell \\a esc \\x1B[0m\" \"joined\"\n"
        "21 EMPTY message \"shown when nothing is left\" = \"\"\n"
        "2 CB_KEY text \"Key whose holders need not wait\" = \"SYSOP\"\n"
        "5 CB_DELAY_SECONDS number 0..7200 \"Seconds a caller waits\" = 600 # ten minutes\n"
        "7 NEG number -50..-10 \"Negative range\" = -20\n"
        "9 CR_BIG long 0..3000000000 \"Largest allotment\" = 2999999999\n"
        "3 CB_FIRST_CHANNEL hex 0..FF \"First channel\" = 1f\n"
        "4 FULL hex 0..FFFFFFFF \"Widest hex\" = FFFFFFFF\n"
        "6 CB_AUDIT YesNo \"Write an audit entry\" = YES\n"
        "8 CB_OTHER yesno \"Other\" = no\n");
    // Eleven entries: 14, 20, 21, 2, 5, 7, 9, 3, 4, 6 and 8.
    ASSERT_EQ(f.entries.size(), 11u);
    const bbs::MessageEntry *m = f.find(14);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->kind, EntryKind::message);
    EXPECT_EQ(m->name, "CB_WAIT_NOT_OVER");
    EXPECT_EQ(m->line, 3);
    EXPECT_EQ(m->text, "You may call again on %s at %s.\n");
    // The continuation pieces and the second text on their line are joined with nothing between
    // them; the note and blank line add nothing.
    EXPECT_EQ(f.find(20)->text, "First line\nTab\there, quote \" backslash \\ bell \a esc \x1B[0mjoined");
    EXPECT_EQ(f.find(21)->text, "");
    EXPECT_EQ(f.find(21)->help, "shown when nothing is left");
    EXPECT_EQ(f.find(2)->kind, EntryKind::text);
    EXPECT_EQ(f.find(2)->text, "SYSOP");
    EXPECT_EQ(f.find(2)->help, "Key whose holders need not wait");
    EXPECT_EQ(f.find(5)->value, 600);
    EXPECT_EQ(f.find(5)->maximum, 7200);
    EXPECT_EQ(f.find(7)->value, -20);
    EXPECT_EQ(f.find(7)->minimum, -50);
    EXPECT_EQ(f.find(9)->kind, EntryKind::long_number);
    // 2999999999 is past INT_MAX, so it is accepted only as a long.
    EXPECT_EQ(f.find(9)->value, 2999999999LL);
    EXPECT_EQ(f.find(3)->value, 0x1F);
    EXPECT_EQ(f.find(3)->maximum, 0xFF);
    // 0xFFFFFFFF is UINT_MAX, the largest value kind_limits lets a hex option take.
    EXPECT_EQ(f.find(4)->value, 0xFFFFFFFFLL);
    EXPECT_EQ(f.find(6)->value, 1);
    EXPECT_EQ(f.find(8)->value, 0);
    EXPECT_EQ(f.find(99), nullptr);
}

// Forty lines, each of 49 copies of one letter cycling a to z, plus the decoded \n: 40 × 50 = 2000
// bytes.
TEST(MessageFileParse, LongTextOverManyLines) {
    std::string text = "8 NG_MAIL_TEXT text \"The mail's body\" =\n";
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        std::string line(49, static_cast<char>('a' + i % 26));
        text += "    \"" + line + "\\n\"\n";
        expected += line + "\n";
    }
    bbs::MessageFile f = parse_ok(text);
    EXPECT_EQ(f.find(8)->text, expected);
    EXPECT_EQ(f.find(8)->text.size(), 2000u);
}

struct ErrorCase {
    const char *what;
    std::string text;
    std::string error;
};

TEST(MessageFileParse, EachFaultIsNamedWithFileAndLine) {
    // The tail the expected error carries when a conversion is refused outright, rather than for a
    // misplaced flag, length or precision.
    const std::string kAllowed =
        "; allowed are %d %i %u %x %X %c %s, l before d i u x X, and %% for a percent sign";
    const ErrorCase cases[] = {
        {"number twice", "5 A number 0..9 \"h\" = 1\n\n5 B number 0..9 \"h\" = 2\n",
         "T.MCV:3: number 5 appears twice (first on line 1)"},
        {"name twice", "5 A number 0..9 \"h\" = 1\n6 A message = \"x\"\n",
         "T.MCV:2: name A appears twice (first on line 1)"},
        {"bad escape", "1 M message = \"a\\qb\"\n",
         "T.MCV:1: bad escape '\\q' (known: \\n \\t \\r \\a \\\\ \\\" \\xHH)"},
        {"short \\x", "1 M message = \"a\\x4\"\n", "T.MCV:1: \\x must be followed by two hexadecimal digits"},
        {"\\x00", "1 M message = \"a\\x00\"\n", "T.MCV:1: \\x00 is not allowed: it would end the text"},
        {"unterminated", "1 M message =\n  \"one\\n\"\n  \"two\n",
         "T.MCV:3: unterminated quoted text (a text that goes on to the next line needs a closing quote here and "
         "a new opening quote there)"},
        {"unknown kind", "1 M numbr 0..9 \"h\" = 1\n",
         "T.MCV:1: unknown kind 'numbr' (message, text, number, long, hex or yesno)"},
        {"missing kind", "1 M = \"x\"\n", "T.MCV:1: missing kind after M (message, text, number, long, hex or yesno)"},
        {"value outside range", "5 CB_DELAY_SECONDS number 0..7200 \"h\" = 9000\n",
         "T.MCV:1: option 5 (CB_DELAY_SECONDS) is 9000, outside its range 0..7200"},
        {"hex outside range", "3 CH hex 0..FF \"h\" = 1ff\n", "T.MCV:1: option 3 (CH) is 1FF, outside its range 0..FF"},
        {"hex with a prefix", "3 CH hex 0..FF \"h\" = 0x1F\n", "T.MCV:1: option 3 (CH): '0x1F' is not a hexadecimal number"},
        {"not a number", "5 N number 0..9 \"h\" = five\n", "T.MCV:1: option 5 (N): 'five' is not a decimal number"},
        {"too large for number", "5 N number 0..9 \"h\" = 99999999999\n",
         "T.MCV:1: option 5 (N): '99999999999' does not fit a number option (-2147483648..2147483647)"},
        {"range too large", "5 N number 0..3000000000 \"h\" = 1\n",
         "T.MCV:1: bad range '0..3000000000' for option 5 (N): '3000000000' does not fit a number option "
         "(-2147483648..2147483647)"},
        {"missing range", "5 N number \"h\" = 1\n",
         "T.MCV:1: missing range for option 5 (N): write MIN..MAX after the kind, e.g. 0..100"},
        {"bad range", "5 N number 0-9 \"h\" = 1\n",
         "T.MCV:1: bad range '0-9' for option 5 (N): write MIN..MAX, e.g. 0..100"},
        {"empty range", "3 H hex FF..0 \"h\" = 1\n", "T.MCV:1: range FF..0 of option 3 (H) is empty"},
        {"range on a text", "2 K text 0..9 \"h\" = \"x\"\n", "T.MCV:1: option 2 (K) is a text and takes no range"},
        {"word after kind", "2 K text help = \"x\"\n", "T.MCV:1: unexpected 'help' after the kind of option 2 (K)"},
        {"missing help", "6 A yesno = yes\n",
         "T.MCV:1: missing help for option 6 (A): one quoted line saying what it does, before '='"},
        {"empty help", "6 A yesno \"\" = yes\n", "T.MCV:1: empty help for option 6 (A)"},
        {"missing =", "6 A yesno \"h\" yes\n", "T.MCV:1: missing '=' before the value of option 6 (A), found 'yes'"},
        {"two helps", "6 A yesno \"h\" \"i\" = yes\n",
         "T.MCV:1: missing '=' before the value of option 6 (A), found a quoted text"},
        {"bad yesno", "6 A yesno \"h\" = maybe\n", "T.MCV:1: option 6 (A) is yes or no, not 'maybe'"},
        {"missing value", "6 A yesno \"h\" =\n", "T.MCV:1: missing value after '=' for option 6 (A), found the end of the line"},
        {"after the value", "5 N number 0..9 \"h\" = 1 2\n", "T.MCV:1: unexpected '2' after the value of option 5 (N)"},
        {"missing text", "1 M message =\n# nothing\n2 N message = \"x\"\n",
         "T.MCV:1: missing text after '=' for message 1 (M) (write \"\" for an empty text)"},
        {"word in a text", "1 M message = \"a\" b\n", "T.MCV:1: expected a quoted text in message 1 (M), found 'b'"},
        {"continuation not indented", "1 M message = \"x\"\n\"a\"\n",
         "T.MCV:2: expected an entry number, found a quoted text; a text that goes on from the line before must be "
         "indented"},
        {"number over several lines", "5 N number 0..9 \"h\" = 1\n    \"2\"\n",
         "T.MCV:2: unexpected indented line: option 5 (N) is a number, and only a text goes on over several lines"},
        {"indented first line", "   1 M message = \"a\"\n",
         "T.MCV:1: indented line before the first entry (entries start at the beginning of a line)"},
        {"entry without a number", "X M message = \"a\"\n", "T.MCV:1: expected an entry number, found 'X'"},
        {"number too high", "40000 M message = \"a\"\n", "T.MCV:1: entry number 40000 is outside 0..32767"},
        {"not a name", "1 9M message = \"a\"\n",
         "T.MCV:1: '9M' is not a name (letters, digits and '_', not starting with a digit)"},
        {"missing name", "1 = \"a\"\n", "T.MCV:1: expected a name after number 1, found '='"},
        {"%n on its line", "1 M message =\n    \"fine %s\\n\"\n    \"then %n\"\n",
         "T.MCV:3: message 1 (M): '%n' is not an allowed conversion" + kAllowed},
        {"%*d", "1 M message = \"%*d\"\n", "T.MCV:1: message 1 (M): '%*' is not an allowed conversion" + kAllowed},
        {"%f", "1 M message = \"%5.2f\"\n", "T.MCV:1: message 1 (M): '%5.2f' is not an allowed conversion" + kAllowed},
        {"%p", "1 M message = \"%p\"\n", "T.MCV:1: message 1 (M): '%p' is not an allowed conversion" + kAllowed},
        {"%lld", "1 M message = \"%lld\"\n", "T.MCV:1: message 1 (M): '%ll' is not an allowed conversion" + kAllowed},
        {"%hd", "1 M message = \"%hd\"\n", "T.MCV:1: message 1 (M): '%h' is not an allowed conversion" + kAllowed},
        {"%ls", "1 M message = \"%ls\"\n", "T.MCV:1: message 1 (M): '%ls': l goes only before d i u x X"},
        {"%#d", "1 M message = \"%#d\"\n", "T.MCV:1: message 1 (M): '%#d': flag '#' does not go with d"},
        {"%05s", "1 M message = \"%05s\"\n", "T.MCV:1: message 1 (M): '%05s': flag '0' does not go with s"},
        {"%.2c", "1 M message = \"%.2c\"\n", "T.MCV:1: message 1 (M): '%.2c': a precision does not go with c"},
        {"%1000d", "1 M message = \"%1000d\"\n", "T.MCV:1: message 1 (M): '%1000d': width and precision are at most 999"},
        {"% at the end", "1 M message = \"50%\"\n",
         "T.MCV:1: message 1 (M): '%' at the end of the text is not a conversion" + kAllowed},
        {"% split by an escape", "1 M message = \"%\\n\"\n",
         "T.MCV:1: message 1 (M): '%\\x0A' is not an allowed conversion" + kAllowed},
        {"conversion made by \\x25", "1 M message = \"\\x25n\"\n",
         "T.MCV:1: message 1 (M): '%n' is not an allowed conversion" + kAllowed},
    };
    // Each faulty text must give exactly one error, naming T.MCV and the line; a second error
    // would mean the parser went on past the first fault of an entry.
    for (const ErrorCase &c : cases) {
        EXPECT_EQ(parse_errors(c.text), std::vector<std::string>{c.error}) << c.what;
    }
}

TEST(MessageFileParse, ReportsEveryFaultAndRefusesTheWholeFile) {
    std::vector<std::string> errors = parse_errors(
        "1 GOOD message = \"fine\"\n"
        "2 BAD1 number 0..9 \"h\" = 10\n"
        "3 BAD2 message =\n"
        "    \"%n\"\n"
        "    \"more\"\n"
        "4 GOOD2 yesno \"h\" = yes\n"
        "1 AGAIN message = \"x\"\n");
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "T.MCV:2: option 2 (BAD1) is 10, outside its range 0..9",
                          "T.MCV:4: message 3 (BAD2): '%n' is not an allowed conversion; allowed are %d %i %u %x %X "
                          "%c %s, l before d i u x X, and %% for a percent sign",
                          "T.MCV:7: number 1 appears twice (first on line 1)",
                      }));
}

TEST(MessageFileParse, ConversionsAreCheckedInMessagesOnly) {
    // A text option is handed to the plug-in, never used as a format by the host.
    bbs::MessageFile f = parse_ok("8 BODY text \"Mail body\" = \"100% sure %n\"\n");
    // A text option keeps its % sequences as written, %n included, since scan_conversions runs
    // only for messages.
    EXPECT_EQ(f.find(8)->text, "100% sure %n");
}

// test_mode_text gives the entry number and each conversion as written, in order, between < and >.
// %% is not a conversion and is left out, so "%%%s%%" shows only %s, and an empty text shows only
// the number.
TEST(TestModeText, ShowsNumberAndConversionsInOrder) {
    const struct {
        const char *real;
        const char *expected;
    } cases[] = {
        {"You may call again on %s at %s.\n", "<14|%s|%s>"},
        {"No conversions at all.\n", "<14>"},
        {"", "<14>"},
        {"100%% sure, %d left", "<14|%d>"},
        {"%%%s%%", "<14|%s>"},
        {"%-10s|%ld|%lu|%lx|%lX|%li|%5.2d|%08x|%#X|%+d|% i|%.3s|%c|%-3c|%u|%.d", 
         "<14|%-10s|%ld|%lu|%lx|%lX|%li|%5.2d|%08x|%#X|%+d|% i|%.3s|%c|%-3c|%u|%.d>"},
    };
    for (const auto &c : cases) {
        std::vector<bbs::Conversion> conversions;
        std::string why;
        size_t offset = 0;
        // Each case is first confirmed to be accepted by scan_conversions, so only texts a message
        // file could hold are checked.
        EXPECT_TRUE(bbs::scan_conversions(c.real, conversions, why, offset)) << c.real << ": " << why;
        EXPECT_EQ(bbs::test_mode_text(14, c.real), c.expected) << c.real;
    }
}

}  // namespace
