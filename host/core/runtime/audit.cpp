// The audit trail: AUDIT.TXT and the operator's console, and events that
// come in floods written at most once a minute.
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <map>

#include "config/message_blocks.h"
#include "runtime/audit.h"
#include "runtime/state.h"
#include "terminal/sanitize.h"

namespace bbs {

// An entry is two lines whatever it holds: a line end or control that a
// caller typed (or that a record of his holds) is shown as text, both in
// AUDIT.TXT and to the listener (the operator's console). The file is opened
// for each entry, so that the operator may rotate it while the host serves.
namespace {
bool g_audit_muted = false;
}  // namespace

void mute_audit(bool muted) { g_audit_muted = muted; }

void write_audit(const std::string &summary, const std::string &detail) {
    if (g_audit_muted) return;
    Core &c = core();
    AuditEntry e;
    e.date = ncdate(today());
    e.time = nctime(now());
    e.summary = sanitized(summary);
    e.detail = sanitized(detail);
    std::string entry = e.date + ' ' + e.time + "  " + e.summary + '\n' + "                   " + e.detail + '\n';
    // Readable by the owner only, whatever the umask: the trail names users.
    int fd = open(find_file_ignoring_case("AUDIT.TXT").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        for (size_t done = 0; done < entry.size();) {
            ssize_t n = write(fd, entry.data() + done, entry.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(fd);
    }
    if (c.audit_listener) c.audit_listener(e);
}

namespace {
// Events audited at most once a minute for each subject; the ones held
// back are counted and told with the next entry or by the next tick.
struct Coalesced {
    int64_t minute = -1;
    int held_back = 0;
    std::string detail;
};
std::map<std::pair<std::string, std::string>, Coalesced> g_coalesced;

std::string held_back_text(int n) {
    return " (and " + std::to_string(n) + " more like it in the minute of the previous entry)";
}
}  // namespace

void audit_once_a_minute(const std::string &summary, const std::string &subject, const std::string &detail) {
    int64_t minute = local_seconds() / 60;
    Coalesced &c = g_coalesced[{summary, subject}];
    if (c.minute == minute) {
        ++c.held_back;
        c.detail = detail;
        return;
    }
    std::string text = detail + (c.held_back > 0 ? held_back_text(c.held_back) : "");
    c = Coalesced{minute, 0, detail};
    write_audit(summary, text);
}

// A new start begins with no events held back.
void forget_audit_counts() { g_coalesced.clear(); }

namespace {
// Writes the counts held back, of minutes that are over (or of all, when
// the host stops), and forgets those subjects.
void write_held_back(bool all) {
    int64_t minute = local_seconds() / 60;
    for (auto it = g_coalesced.begin(); it != g_coalesced.end();) {
        Coalesced &c = it->second;
        if (c.minute == minute && !all) {
            ++it;
            continue;
        }
        if (c.held_back > 0)
            write_audit(it->first.first, std::to_string(c.held_back) + " more like this one in the minute before: " +
                                             c.detail);
        it = g_coalesced.erase(it);
    }
}
}  // namespace

void flush_audit_counts() { write_held_back(false); }
void flush_all_audit_counts() { write_held_back(true); }

}  // namespace bbs

extern "C" {

void shocst(const char *summary, const char *format, ...) {
    char detail[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(detail, sizeof detail, format ? format : "", args);
    va_end(args);
    bbs::write_audit(summary ? summary : "", detail);
}

}  // extern "C"
