// Transfers: a protocol program joined to a caller's line, or a one-time
// download link for a web caller. The front end does the moving of bytes;
// the core keeps which line has a transfer under way, and tells the plug-in
// how it ended exactly once: when the program or link is done, or when the
// call ends first.
#include "runtime/transfers.h"

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/doors.h"
#include "runtime/state.h"

namespace bbs {

namespace {

// Null unless the line exists, holds a call that is not being dropped, and has signed on. Every
// entry point below refuses a caller who is still logging on.
Line *signed_on_line(int chan) {
    Line *line = line_at(chan);
    if (line == nullptr || line->road == Road::Free || line->road == Road::Leaving || !line->call.signed_on)
        return nullptr;
    return line;
}

// The done routine is told once; the transfer is forgotten first, so that a
// routine that starts the next transfer may.
void tell_done(int chan, Line &line, int result) {
    // The routine runs as a plug-in call on the line, so a disconnection it asks for is carried
    // out only after it returns.
    transfer_done_t done = line.call.transfer.done;
    line.call.transfer = CallTransfer{};
    if (done != nullptr) plugin_call(chan, [&] { done(result); });
}

// A folder or file the plug-in names, from the BBS directory: never outside it.
bool inside_directory(const std::string &name) {
    // Absolute names are refused. Each '/'-separated part is checked, and only a part that is
    // exactly ".." is refused: "a/../b" fails, while "..a" and "a//b" pass. The `<=` also checks
    // the empty part after a trailing '/'.
    if (name.empty() || name[0] == '/') return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

// While a transfer is under way the caller's input line goes to it. A link is withdrawn at the
// first line typed, and that line is still swallowed.
bool transfer_takes_input(int chan) {
    Line *line = line_at(chan);
    if (line == nullptr || line->call.transfer.way == TRANSFER_NONE) return false;
    // A web caller who types while his link waits has changed his mind.
    if (line->call.transfer.way == TRANSFER_BY_LINK) break_transfer(chan);
    return true;
}

// A door ends through end_door with DOOR_HUNG_UP instead of the transfer's done routine. Otherwise
// the front end is stopped before the plug-in hears TRANSFER_BROKEN.
void break_transfer(int chan) {
    Line *line = line_at(chan);
    if (line == nullptr || line->call.transfer.way == TRANSFER_NONE) return;
    if (door_running(chan)) return end_door(chan, DOOR_HUNG_UP);
    Core &c = core();
    if (c.terminal != nullptr) c.terminal->end_transfer(chan);
    tell_done(chan, *line, TRANSFER_BROKEN);
}

// Without a clock no link expires. Links compare their deadlines to the monotonic clock, then
// lines whose disconnection was asked for are hung up.
void expire_download_links() {
    Core &c = core();
    if (c.clock == nullptr) return;
    int64_t now_ms = c.clock->monotonic_ms();
    for (size_t i = 0; i < c.lines.size(); ++i) {
        const CallTransfer &t = c.lines[i]->call.transfer;
        if (t.way == TRANSFER_BY_LINK && t.link_deadline_ms <= now_ms) break_transfer(static_cast<int>(i));
    }
    finish_drops();
}

// A link in use gets the largest deadline, so expiry never cuts it off. Its end comes through
// line_transfer_ended.
void line_link_taken(int chan) {
    Line *line = line_at(chan);
    if (line != nullptr && line->call.transfer.way == TRANSFER_BY_LINK)
        line->call.transfer.link_deadline_ms = INT64_MAX;
}

// Ignored once the transfer is already forgotten, for example after break_transfer, so the plug-in
// is told only once.
void line_transfer_ended(int chan, bool completed) {
    Line *line = line_at(chan);
    if (line == nullptr || line->call.transfer.way == TRANSFER_NONE) return;
    tell_done(chan, *line, completed ? TRANSFER_COMPLETED : TRANSFER_BROKEN);
    finish_drops();
}

}  // namespace bbs

using namespace bbs;

// The front end's kind of transfer for this line. TRANSFER_NONE when the caller is not signed on
// or there is no front end.
int transfer_way(int chan) {
    Core &c = core();
    if (signed_on_line(chan) == nullptr || c.terminal == nullptr) return TRANSFER_NONE;
    return c.terminal->transfer_way(chan);
}

// Refused while a transfer is under way or when the front end does not run programs. The folder is
// relative to the BBS directory.
int run_on_line(int chan, const char *const *argv, const char *folder, long max_file_bytes, transfer_done_t done) {
    Core &c = core();
    Line *line = signed_on_line(chan);
    if (line == nullptr || argv == nullptr || argv[0] == nullptr || done == nullptr) return 0;
    if (line->call.transfer.way != TRANSFER_NONE || transfer_way(chan) != TRANSFER_BY_PROGRAM) return 0;
    std::string where = folder == nullptr ? std::string() : std::string(folder);
    if (!where.empty() && !inside_directory(where)) {
        write_audit("PROGRAM REFUSED", "Folder outside the BBS directory: " + where);
        return 0;
    }
    ProgramRequest request;
    for (const char *const *a = argv; *a != nullptr; ++a) request.argv.emplace_back(*a);
    request.folder = where.empty() ? bbs_directory() : bbs_directory() + "/" + where;
    long long host_limit = c.settings.program_file_limit;
    // A limit of zero or less passes 0. Otherwise the smaller of the two limits is used: 5,000,000
    // asked against a host limit of 1,000,000 gives 1,000,000.
    request.max_file_bytes = max_file_bytes <= 0 ? 0 : max_file_bytes < host_limit ? max_file_bytes : host_limit;
    request.cpu_seconds = c.settings.program_cpu_seconds;
    std::string error;
    // c.terminal is set here, since transfer_way returns TRANSFER_NONE without it.
    if (!c.terminal->start_program(chan, request, error)) {
        write_audit("PROGRAM NOT STARTED", request.argv[0] + " on line " + std::to_string(chan) + ": " + error);
        return 0;
    }
    // The transfer is recorded only after the program started, so a failed start leaves the line
    // free for another.
    line->call.transfer.way = TRANSFER_BY_PROGRAM;
    line->call.transfer.done = done;
    return 1;
}

int offer_download(int chan, const char *path, transfer_done_t done) {
    Core &c = core();
    Line *line = signed_on_line(chan);
    if (line == nullptr || path == nullptr || done == nullptr || c.clock == nullptr) return 0;
    if (line->call.transfer.way != TRANSFER_NONE || transfer_way(chan) != TRANSFER_BY_LINK) return 0;
    if (!inside_directory(path)) {
        write_audit("DOWNLOAD REFUSED", std::string("Path outside the BBS directory: ") + path);
        return 0;
    }
    std::string url, error;
    int seconds = c.settings.download_link_seconds;
    if (!c.terminal->offer_link(chan, bbs_directory() + "/" + path, seconds, url, error)) {
        write_audit("DOWNLOAD NOT OFFERED", std::string(path) + ": " + error);
        return 0;
    }
    line->call.transfer.way = TRANSFER_BY_LINK;
    line->call.transfer.done = done;
    // 300 seconds gives a deadline 300000 ms after now on the monotonic clock, which
    // expire_download_links checks.
    line->call.transfer.link_deadline_ms = c.clock->monotonic_ms() + int64_t{seconds} * 1000;
    deliver(chan, "\nYour download: " + url + "\n(good for one download within " + std::to_string(seconds) +
                      " seconds; type Enter to withdraw it)\n");
    return 1;
}

int offer_upload(int chan, const char *folder, long max_file_bytes, long keep_free_mb, transfer_done_t done) {
    Core &c = core();
    Line *line = signed_on_line(chan);
    if (line == nullptr || folder == nullptr || done == nullptr || c.clock == nullptr || max_file_bytes <= 0 ||
        keep_free_mb < 0)
        return 0;
    if (line->call.transfer.way != TRANSFER_NONE || transfer_way(chan) != TRANSFER_BY_LINK) return 0;
    if (!inside_directory(folder)) {
        write_audit("UPLOAD REFUSED", std::string("Folder outside the BBS directory: ") + folder);
        return 0;
    }
    UploadOffer offer;
    offer.folder = bbs_directory() + "/" + folder;
    offer.seconds = c.settings.download_link_seconds;
    offer.upload_seconds = c.settings.upload_seconds;
    offer.max_bytes = max_file_bytes;
    // Megabytes are turned into bytes, so 10 becomes 10485760.
    offer.keep_free_bytes = static_cast<long long>(keep_free_mb) * 1024 * 1024;
    std::string url, error;
    if (!c.terminal->offer_upload(chan, offer, url, error)) {
        write_audit("UPLOAD NOT OFFERED", std::string(folder) + ": " + error);
        return 0;
    }
    line->call.transfer.way = TRANSFER_BY_LINK;
    line->call.transfer.done = done;
    // The link's lifetime is the download link setting. upload_seconds goes to the front end
    // separately.
    line->call.transfer.link_deadline_ms = c.clock->monotonic_ms() + int64_t{offer.seconds} * 1000;
    deliver(chan, "\nYour upload link: " + url + "\n(your page offers you a file to choose; good for one file within " +
                      std::to_string(offer.seconds) + " seconds; type Enter to withdraw it)\n");
    return 1;
}
