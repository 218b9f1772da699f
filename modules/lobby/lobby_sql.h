// What the Lobby's store shares between its writing and its reading: the
// open database and its statements, prepared once and kept.
#ifndef BBS_LOBBY_SQL_H
#define BBS_LOBBY_SQL_H

#include <sqlite3.h>

#include <string>

// The kept statement for `sql`, reset and unbound; null when the store is
// closed or SQLite refuses it.
sqlite3_stmt *lobby_statement(const char *sql);
void bind_text(sqlite3_stmt *s, int i, const std::string &text);
std::string column_text(sqlite3_stmt *s, int i);
// Runs a statement that returns no rows; true when it ran to its end.
bool run_to_end(sqlite3_stmt *s);

#endif
