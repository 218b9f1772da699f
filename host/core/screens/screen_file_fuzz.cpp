// Fuzz target for the art screens' reader (scripts/fuzz): the SAUCE record
// and the text a terminal gets of a screen.
//
// Input: art bytes and, in one mode, a SAUCE record (with comments or not)
// built here from its published layout and put after an end-of-file byte.
// Oracles: a screen with a record reads back exactly as the art before it,
// with the width the record gives for its kind; anything read is a prefix
// of the file and holds no end-of-file byte; the width is a 16-bit count;
// the text a terminal gets has no carriage return, and from CP437 art it is
// well-formed UTF-8.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>

#include "fuzz_check.h"
#include "screens/screen_file.h"

namespace {

std::string sauce_record(unsigned data_type, unsigned file_type, unsigned info1, unsigned comments) {
    std::string r = "SAUCE00";
    r.resize(128, ' ');
    r[94] = static_cast<char>(data_type);
    r[95] = static_cast<char>(file_type);
    r[96] = static_cast<char>(info1 & 0xFF);
    r[97] = static_cast<char>(info1 >> 8);
    r[104] = static_cast<char>(comments);
    return r;
}

void check_text(const std::string &art, const std::string &file) {
    for (bbs::ScreenForm form : {bbs::ScreenForm::plain, bbs::ScreenForm::cp437_ansi, bbs::ScreenForm::utf8_ansi})
        for (bool ansi : {true, false}) {
            const std::string text = bbs::screen_as_text(bbs::ScreenText{art, 0, form}, ansi);
            if (text.find('\r') != std::string::npos) fuzz::fault("a carriage return left in a screen", file);
            if (form == bbs::ScreenForm::cp437_ansi && !fuzz::is_utf8(text)) fuzz::fault("CP437 art gave bad UTF-8", file);
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool()) {
        const unsigned data_type = in.ConsumeIntegralInRange(0, 6), file_type = in.ConsumeIntegral<uint8_t>();
        const unsigned info1 = in.ConsumeIntegral<uint16_t>(), comments = in.ConsumeIntegralInRange(0, 3);
        const bool tail = in.ConsumeBool();
        std::string art = in.ConsumeRandomLengthString(2048);
        art.erase(std::remove(art.begin(), art.end(), '\x1A'), art.end());
        std::string file = art + '\x1A';
        if (comments > 0) file += "COMNT" + std::string(64 * comments, 'c');
        if (tail) file += in.ConsumeRemainingBytesAsString().substr(0, 64);  // what some editors leave before the record
        file += sauce_record(data_type, file_type, info1, comments);
        std::string read = file;
        const int width = bbs::strip_sauce(read);
        const int want = data_type == 1 && file_type <= 2 ? static_cast<int>(info1) : data_type == 5 ? static_cast<int>(file_type) * 2 : 0;
        if (read != art) fuzz::fault("a screen's art read otherwise than drawn", file);
        if (width != want) fuzz::fault("a SAUCE record's width misread", file);
        check_text(read, file);
        return 0;
    }
    const std::string file = in.ConsumeRemainingBytesAsString();
    std::string read = file;
    const int width = bbs::strip_sauce(read);
    if (width < 0 || width > 0xFFFF) fuzz::fault("a width beyond 16 bits", file);
    if (file.compare(0, read.size(), read) != 0 || read.size() > file.size()) fuzz::fault("art read that is not the file's start", file);
    if (read.find('\x1A') != std::string::npos) fuzz::fault("an end-of-file byte left in a screen", file);
    check_text(read, file);
    return 0;
}
