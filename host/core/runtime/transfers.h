// The core's side of the transfers of runtime/transfers.cpp: what the
// caller's road does with a line that has one under way.
#ifndef BBS_TRANSFERS_H
#define BBS_TRANSFERS_H

#include <string_view>

namespace bbs {

// The line's transfer ends broken now (the caller hangs up, or withdrew a
// link by typing): its program or link is ended and its done routine told.
void break_transfer(int line);
// Whether a typed line is the transfer's business rather than the road's.
bool transfer_takes_input(int line);
// Links whose time is over are withdrawn.
void expire_download_links();

}  // namespace bbs

#endif
