// The input line read by the plug-ins: split into words (parsin), read a
// piece at a time (the command-concatenation reader), and put back as it
// was typed (rstrin).
#include <cstring>
#include <string>

#include "runtime/state.h"
#include "runtime/text_util.h"

namespace bbs {
namespace {
// parsin splits a copy of the input line, so `input` itself stays as typed.
char g_words[INPUT_SIZE];
// `input` as parsin found it, for rstrin.
char g_parsed[INPUT_SIZE];
// The command-concatenation reader's position in `input`.
size_t g_cnc = 0;
}  // namespace
}  // namespace bbs

extern "C" {

void parsin(void) {
    input[INPUT_SIZE - 1] = '\0';
    std::memcpy(bbs::g_words, input, INPUT_SIZE);
    std::memcpy(bbs::g_parsed, input, INPUT_SIZE);
    margc = 0;
    char *p = bbs::g_words;
    while (*p != '\0' && margc < MAX_ARGS) {
        while (*p == ' ' || *p == '\t') *p++ = '\0';
        if (*p == '\0') break;
        margv[margc++] = p;
        while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
    }
    for (int i = margc; i < MAX_ARGS; ++i) margv[i] = bbs::g_words + INPUT_SIZE - 1;  // an empty word
    bbs::g_cnc = 0;
}

void bgncnc(void) { bbs::g_cnc = 0; }

namespace {
void skip_blanks() {
    while (bbs::g_cnc < INPUT_SIZE && (input[bbs::g_cnc] == ' ' || input[bbs::g_cnc] == '\t')) ++bbs::g_cnc;
}
}  // namespace

int cncchr(void) {
    skip_blanks();
    if (bbs::g_cnc >= INPUT_SIZE || input[bbs::g_cnc] == '\0') return 0;
    int c = static_cast<unsigned char>(input[bbs::g_cnc++]);
    return static_cast<unsigned char>(bbs::upper_ascii(static_cast<char>(c)));
}

char *cncall(void) {
    skip_blanks();
    if (bbs::g_cnc >= INPUT_SIZE) bbs::g_cnc = INPUT_SIZE - 1;
    char *rest = input + bbs::g_cnc;
    bbs::g_cnc += std::strlen(rest);
    return rest;
}

int cncyesno(void) {
    skip_blanks();
    if (bbs::g_cnc >= INPUT_SIZE || input[bbs::g_cnc] == '\0') return 0;
    size_t start = bbs::g_cnc;
    size_t end = start;
    while (end < INPUT_SIZE && input[end] != '\0' && input[end] != ' ' && input[end] != '\t') ++end;
    std::string word(input + start, input + end);
    word = bbs::upper_cased(word);
    if (word == "Y" || word == "YES") { bbs::g_cnc = end; return 'Y'; }
    if (word == "N" || word == "NO") { bbs::g_cnc = end; return 'N'; }
    // Not a yes or no word: its first character, as cncchr would give it,
    // unless that is Y or N ("yesterday", "nothing"): never taken for an
    // answer the caller did not give.
    ++bbs::g_cnc;
    const int first = static_cast<unsigned char>(word[0]);
    return first == 'Y' || first == 'N' ? '?' : first;
}

int endcnc(void) {
    skip_blanks();
    return bbs::g_cnc >= INPUT_SIZE || input[bbs::g_cnc] == '\0';
}

// The line's input as parsin last found it: a routine may have written into
// `input` since.
void rstrin(void) { std::memcpy(input, bbs::g_parsed, INPUT_SIZE); }

}  // extern "C"
