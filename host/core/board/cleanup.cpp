// The daily clean-up (callers logged off, each plug-in's clean-up routine,
// timed classes ended) and the operator's purge of accounts tagged for
// deletion.
#include <cstring>

#include "board/board.h"
#include "data/datafile.h"
#include "road/road.h"
#include "runtime/dates.h"
#include "runtime/state.h"

namespace bbs {

namespace {
// The day a clean-up failed (its work rolled back): not tried again that
// day while serving; the files still say it is due.
uint16_t g_cleanup_failed_on = 0;
// A clean-up that met a file held busy is tried again from this time on
// (local seconds); it goes through once the file is free.
int64_t g_cleanup_retry_at = 0;

// Accounts whose timed class has run out go back to the class they had.
void end_timed_classes() {
    if (accbb == nullptr) return;
    std::vector<account_record> expired;
    account_record a;
    dfaSetBlk(accbb);
    for (int ok = dfaStepLock(&a, DFA_STEP_FIRST, 0); ok; ok = dfaStepLock(&a, DFA_STEP_NEXT, 0))
        if (a.class_until != 0 && a.class_until <= today() && a.previous_class_name[0] != '\0') expired.push_back(a);
    dfaRstBlk();
    for (account_record &acc : expired) {
        char back[sizeof acc.previous_class_name + 1];
        stlcpy(back, acc.previous_class_name, sizeof back);
        if (fndcls(back) == nullptr) continue;
        stlcpy(acc.class_name, back, sizeof acc.class_name);
        acc.previous_class_name[0] = '\0';
        acc.class_until = 0;
        save_account(acc);
        write_audit("CLASS SWITCH ENDED", std::string("User-ID: ") + acc.user_id + " back to " + back);
    }
}

// Every caller is told and logged off before the clean-up runs.
void log_off_for_cleanup() {
    Core &c = core();
    for (size_t i = 0; i < c.lines.size(); ++i) {
        if (c.lines[i]->road == Road::Free) continue;
        end_by_board(static_cast<int>(i), "daily clean-up",
                     "\nThe BBS is closing for its daily clean-up. Please call again in a few minutes.\n");
        hang_up_now(static_cast<int>(i));
    }
}

// A clean-up whose work was rolled back: tried again in a minute when a
// file was held busy, else at the next start.
void cleanup_rolled_back(uint16_t before) {
    sv2.cleanup_date = before;
    note_system_variables_stored();
    if (data_error_busy()) {
        // Another program held a file: tried again in a minute.
        g_cleanup_retry_at = local_seconds() + 60;
        write_audit("DAILY CLEAN-UP DELAYED",
                    "A data file was held busy; nothing of it was kept, and it runs again in a minute: " +
                        data_error());
        return;
    }
    // Not tried again and again while serving; the files still say it is
    // due, and the next start runs it.
    g_cleanup_failed_on = today();
    write_audit("DAILY CLEAN-UP FAILED", "Nothing of it was kept; it runs again at the next start: " + data_error());
}
}  // namespace

void forget_cleanup_troubles() {
    g_cleanup_failed_on = 0;
    g_cleanup_retry_at = 0;
}

bool cleanup_failed_today() { return g_cleanup_failed_on == today(); }

bool cleanup_due() {
    uint16_t t = today();
    if (sv2.cleanup_date == t || g_cleanup_failed_on == t || local_seconds() < g_cleanup_retry_at) return false;
    int minutes = (now() >> 11) * 60 + ((now() >> 5) & 63);
    // Yesterday's clean-up never ran (or today's time has come).
    return minutes >= core().settings.cleanup_minutes || sv2.cleanup_date < packed_date_after(t, -1);
}

// The whole clean-up is one unit of work: every plug-in's routine and the
// date that says it ran commit together or not at all. A host killed half
// way through finds the clean-up still due when it starts again, and runs
// it whole; no plug-in's work (a monthly allotment) is ever done twice.
void run_daily_cleanup() {
    Core &c = core();
    write_audit("DAILY CLEAN-UP", "Callers logged off for the daily clean-up");
    log_off_for_cleanup();
    clear_data_error();
    uint16_t before = sv2.cleanup_date;
    {
        CallTransaction t;
        for (size_t i = 1; i < c.modules.size(); ++i)
            if (auto routine = c.modules[i]->daily_cleanup_routine) plugin_call(-1, [&] { routine(); });
        end_timed_classes();
        sv2.cleanup_date = today();
        save_system_variables();
    }
    if (!data_error().empty()) cleanup_rolled_back(before);
}

int purge_tagged_accounts(std::vector<std::string> *removed_ids) {
    std::vector<account_record> tagged;
    if (accbb == nullptr) return 0;
    {
        CallTransaction t;
        account_record a;
        dfaSetBlk(accbb);
        for (int ok = dfaStepLock(&a, DFA_STEP_FIRST, 0); ok; ok = dfaStepLock(&a, DFA_STEP_NEXT, 0))
            if (a.account_flags & ACCOUNT_TAGGED_FOR_DELETION) tagged.push_back(a);
        dfaRstBlk();
    }
    int removed = 0;
    for (const account_record &a : tagged) {
        // A caller on-line with the account ends his call first.
        log_off_account(a.user_id, "Your account has been removed by the Sysop. Goodbye.");
        CallTransaction t;
        if (remove_account(a, "tagged for deletion, purged by the operator")) {
            ++removed;
            if (removed_ids != nullptr) removed_ids->push_back(a.user_id);
        }
    }
    return removed;
}

}  // namespace bbs
