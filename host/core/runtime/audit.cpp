// The audit trail: AUDIT.TXT and the operator's console, and events that
// come in floods written at most once a minute.
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>

#include "config/message_blocks.h"
#include "runtime/audit.h"
#include "runtime/state.h"
#include "terminal/sanitize.h"

namespace bbs {

namespace {

// Entries that AUDIT.TXT did not take (a full disk, a file the host may not
// write): kept, the latest kUnwrittenKept of them, and written first when it
// takes them again, after a count of any that were dropped. The console is
// told once when the file stops taking them: nothing is lost without a word.
constexpr size_t kUnwrittenKept = 1000;
struct Unwritten {
    std::deque<std::string> entries;
    uint64_t dropped = 0;
    bool told = false;
};
Unwritten g_unwritten;

// Appends `text` whole or not at all (a short write is cut off again).
bool append_whole(int fd, const std::string &text) {
    off_t before = lseek(fd, 0, SEEK_END);
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int why = n < 0 ? errno : ENOSPC;
            // A torn entry is cut off; should even that fail, the whole
            // entry still follows it later.
            if (before >= 0) (void)!ftruncate(fd, before);
            errno = why;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string entry_text(const AuditEntry &e) {
    return e.date + ' ' + e.time + "  " + e.summary + '\n' + "                   " + e.detail + '\n';
}

bool write_unwritten(int fd, const AuditEntry &now) {
    Unwritten &u = g_unwritten;
    if (u.dropped > 0) {
        AuditEntry note{now.date, now.time, "AUDIT ENTRIES LOST",
                        std::to_string(u.dropped) + " entries could not be written here (the file took none) and "
                                                    "were shown only on the console"};
        if (!append_whole(fd, entry_text(note))) return false;
        u.dropped = 0;
    }
    while (!u.entries.empty()) {
        if (!append_whole(fd, u.entries.front())) return false;
        u.entries.pop_front();
    }
    return true;
}

}  // namespace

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
    Unwritten &u = g_unwritten;
    u.entries.push_back(entry_text(e));
    if (u.entries.size() > kUnwrittenKept) {
        u.entries.pop_front();
        ++u.dropped;
    }
    // Readable by the owner only, whatever the umask: the trail names users.
    int fd = open(find_file_ignoring_case("AUDIT.TXT").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    bool written = fd >= 0 && write_unwritten(fd, e);
    int why = errno;
    if (fd >= 0) close(fd);
    if (c.audit_listener) c.audit_listener(e);
    if (written) {
        u.told = false;
    } else if (!u.told) {
        u.told = true;
        AuditEntry alarm{e.date, e.time, "AUDIT.TXT NOT WRITTEN",
                         std::string("AUDIT.TXT takes no entries (") + std::strerror(why) +
                             "): they are shown here and kept, the last " + std::to_string(kUnwrittenKept) +
                             ", to be written when it takes them again"};
        if (c.audit_listener) c.audit_listener(alarm);
    }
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
void forget_audit_counts() {
    g_coalesced.clear();
    g_unwritten = Unwritten{};
}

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
