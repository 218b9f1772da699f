// Message blocks: the plug-ins' message files as opnmsg opens them, and the
// block that setmbk selects. The C operations (opnmsg, setmbk, rstmbk,
// clsmsg, stgopt, numopt, lngopt, hexopt, ynopt) are declared in host.h;
// this header is the core's own view.
#ifndef BBS_CONFIG_MESSAGE_BLOCKS_H
#define BBS_CONFIG_MESSAGE_BLOCKS_H

#include <cstddef>
#include <string>
#include <vector>

#include "config/message_parser.h"

namespace bbs {

// In test mode every message text is replaced by its test-mode text when a
// file is opened, so that tests see which message went out with which
// arguments. Files opened before the switch keep their texts.
void set_message_test_mode(bool on);
bool message_test_mode();

// For prfmsg: the text of message `number` of the selected block; nullptr
// when no block is selected, the block is closed or failed to load, or it
// has no message of that number.
const char *current_message_text(int number);

// The entry of message `number` of the selected block (nullptr as above).
const MessageEntry *current_message_entry(int number);

// The kinds the plug-in declared for message `number` of the selected
// block; nullptr when it declared none.
const char *current_declared_kinds(int number);

// True the first time it is asked for message `number` of the selected
// block: a misfit is audited once.
bool first_misfit(int number);

// A text option that a plug-in says names a class or a key.
struct NamedOption {
    std::string file;
    int line = 0;
    int number = 0;
    std::string name;
    char names = 0;       // OPTION_NAMES_CLASS or OPTION_NAMES_KEY
    std::string value;
};
// Every such option of the blocks opened since the host started.
std::vector<NamedOption> named_options();

// The file name of the selected block, for error messages ("" when none).
std::string current_block_name();

// How many blocks setmbk has saved that rstmbk has not yet restored. A
// routine that keeps the setmbk/rstmbk discipline leaves it as it found it.
size_t message_selection_depth();

// Forgets every open block and the selection, as when a BBS is taken down.
// Blocks are closed rather than freed, so that handles and stgopt texts that
// a plug-in still holds stay safe to use.
void reset_message_blocks();

}  // namespace bbs

#endif
