// The plug-ins' registrations, timers and polling (events.cpp): what the
// host's start-up and its tick call besides the operations of host.h.
#ifndef BBS_EVENTS_H
#define BBS_EVENTS_H

namespace bbs {

// Forgets every plug-in's registration (a new start).
void reset_registrations();
// The host's menu as module 0.
void register_menu();
// Runs the timers that have fallen due, in order.
void run_due_timers();

}  // namespace bbs

#endif
