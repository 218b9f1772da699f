// The File Viewer's page work that needs no host: the page geometry of a
// screen, the formatter that turns a buffer read from the file into a page,
// and the scan of a formatted page for the search words. The page routine
// (file_viewer.cpp) drives them a step per call; the fuzz target and the
// benchmark drive them directly.
#ifndef BBS_FILE_VIEWER_PAGE_H
#define BBS_FILE_VIEWER_PAGE_H

#include <cstddef>
#include <cstdint>

#include "file_viewer.h"

// Sets page_width and page_length for a screen of the given size:
// the width is held to 39..79 and less one; a length of 6 to 21 lines
// loses three, any other gives 21.
void set_page_geometry(view_state &view, uint8_t screen_width, uint8_t screen_length);

// Formats the bytes_read bytes at the start of page_text into a page, in
// page_text, as the screen shows it: CR LF, LF and a lone CR are one line
// end each (an empty line stays empty), NUL and FF become blanks, escape
// sequences take no width (sent only when `ansi` is set; a cursor-forward
// becomes blanks without it), the text ends at the DOS end-of-file byte
// (setting text_ended), lines are wrapped to page_width, and the page stops
// after page_length lines with a NUL after it. Sets more_text,
// previous_page and last_char. Returns the stop position in the bytes read:
// the next page begins with the byte that stood there.
//
// A text of one byte a character is counted in bytes. With utf8_text set,
// widths are counted in characters and no character is split: a page stops
// before a character the buffer holds only the start of, and a line broken
// where it has no blank loses its last character to the line end, as a
// one-byte text does; and text follows the page when it stopped short of
// the bytes read or the read filled the buffer. A page also stops before a
// CR or an escape sequence that ends a full read, so that the next read
// holds it whole.
uint32_t format_page(view_state &view);

// How much of a file the character-set guess reads.
constexpr size_t TEXT_GUESS_BYTES = 65536;

// Whether the text from the file's current position on is UTF-8 with
// characters of several bytes (and no byte that UTF-8 forbids) in its first
// TEXT_GUESS_BYTES bytes; the position is kept.
bool text_is_utf8(FILE *file);

// A search word typed in UTF-8 as it would stand in the page: unchanged for
// a UTF-8 text, in CP437 for another one (empty, never matching, when it
// holds a character CP437 lacks). Cut at `size` - 1 bytes, never inside a
// character.
void search_word_for_page(const view_state &view, const char *typed, char *out, size_t size);

// Two words the same, as the host compares words.
typedef int (*same_word_t)(const char *a, const char *b);

// Scans the formatted page from scan_position for a word equal to one of
// the search words; a page word counts up to its first byte below "0".
// In a UTF-8 text the words are compared a whole character at a time, case
// ignored for ASCII and Latin-1 letters; `same` compares the others.
// True at the first match, with scan_position after the matching word;
// false when the page ends first.
bool scan_page(view_state &view, same_word_t same);

#endif
