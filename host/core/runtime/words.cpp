// Words: comparing them with case ignored, the characters of a user-ID,
// copying into fixed fields, the parts of a file name.
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/state.h"
#include "runtime/text_util.h"

extern "C" {

int sameas(const char *a, const char *b) {
    if (a == nullptr || b == nullptr) return 0;
    for (; *a && *b; ++a, ++b)
        if (bbs::lower_ascii(*a) != bbs::lower_ascii(*b)) return 0;
    return *a == *b;
}

int sameto(const char *prefix, const char *text) {
    if (prefix == nullptr || text == nullptr) return 0;
    for (; *prefix; ++prefix, ++text)
        if (*text == '\0' ||
            bbs::lower_ascii(*prefix) != bbs::lower_ascii(*text))
            return 0;
    return 1;
}

int isuidc(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || bbs::is_digit(static_cast<char>(c)); }

char *stzcpy(char *destination, const char *source, int size) {
    if (destination == nullptr || size <= 0) return destination;
    int i = 0;
    if (source != nullptr)
        for (; i < size - 1 && source[i] != '\0'; ++i) destination[i] = source[i];
    std::memset(destination + i, 0, size - i);  // the rest of the field is cleared
    return destination;
}

char *stlcpy(char *destination, const char *source, int size) {
    if (destination == nullptr || size <= 0) return destination;
    int i = 0;
    if (source != nullptr)
        for (; i < size - 1 && source[i] != '\0'; ++i) destination[i] = source[i];
    destination[i] = '\0';
    return destination;
}

char *makhdl(char *user_id) {
    // A user-ID as the host stores it: blanks at either end removed, the
    // first letter of each word in upper case.
    if (user_id == nullptr) return user_id;
    std::string_view kept = bbs::trim_blanks(user_id);
    std::memmove(user_id, kept.data(), kept.size());
    user_id[kept.size()] = '\0';
    bool word_start = true;
    for (char *p = user_id; *p; ++p) {
        if (word_start && *p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
        word_start = (*p == ' ');
    }
    return user_id;
}

char *fileparts(int part, const char *path, char *buffer, int size) {
    // 1: the file name with its extension; 2: the directory; otherwise the
    // whole path.
    if (buffer == nullptr || size <= 0) return buffer;
    std::string p = path ? path : "";
    std::string result = p;
    size_t slash = p.find_last_of('/');
    if (part == 1) result = slash == std::string::npos ? p : p.substr(slash + 1);
    else if (part == 2) result = slash == std::string::npos ? std::string() : p.substr(0, slash);
    return stlcpy(buffer, result.c_str(), size);
}

}  // extern "C"
