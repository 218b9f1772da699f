// The board's pieces that its start, its tick and its stop share: the
// system variables as stored (startup.cpp), the plug-in loader
// (loader.cpp), the daily clean-up (cleanup.cpp).
#ifndef BBS_BOARD_H
#define BBS_BOARD_H

#include <string>
#include <vector>

namespace bbs {

// sv2 stored, and noted as the files' own so that a call that changes it
// stores it again (store_changed_system_variables).
void save_system_variables();
// The files hold sv2 as it is now (a change of it rolled back).
void note_system_variables_stored();
// Stores the system variables (sv2) in the current transaction when a
// routine changed them since they were last stored.
void store_changed_system_variables();

// A new start: no plug-in loaded, none in the check chains.
void forget_plugins();
// Loads the plug-ins the DLL= lines name, in order, from
// `plugin_directory`, and runs each one's init routine; what became of
// each is kept for loaded_modules().
void load_plugins(const std::vector<std::string> &dlls, const std::string &plugin_directory);
// Closes every plug-in's library.
void unload_plugins();

// A new start: no clean-up failed or waits for a busy file.
void forget_cleanup_troubles();
bool cleanup_due();
// Whether today's clean-up failed (it is not tried again today).
bool cleanup_failed_today();

}  // namespace bbs

#endif
