// Accounts held by lines, in step with the account file: a write by
// anyone is followed by every line that holds the account, and a line's
// own changes are merged over the file's record at its write-back.
#ifndef BBS_ACCOUNT_MERGE_H
#define BBS_ACCOUNT_MERGE_H

#include "core.h"

namespace bbs {

struct Line;

bool line_holds_account(const Line &line, const char *user_id);
void note_account_loaded(Line &line);  // the line's account is the file's now
// The file's record `file` with the changes that `mine` made since `loaded`.
account_record merged_account(const account_record &file, const account_record &mine, const account_record &loaded);
// A line's records after the file's record went from `before` to `after`;
// `mine_at_write` is the line's record when that write was made.
void follow_file_change(account_record &mine, account_record &loaded, const account_record &mine_at_write,
                        const account_record &before, const account_record &after);
// Writes the line's changes over the file's current record; an account no
// longer in the file is not made again. False when nothing could be written.
bool write_back_account(Line &line);
void watch_account_file();

}  // namespace bbs

#endif
