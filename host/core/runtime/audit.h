// The audit trail's counts of events held back (audit_once_a_minute in
// core.h): forgotten at a new start, all written when the host stops.
#ifndef BBS_AUDIT_H
#define BBS_AUDIT_H

namespace bbs {

void forget_audit_counts();
void flush_all_audit_counts();

}  // namespace bbs

#endif
