// The BBS directory, the files of it that callers may read, and the
// start-up fault list.
//
// Callers read only the files area (FILES_AREA, a folder of the BBS
// directory). A name a caller types is a path from the BBS directory that
// must lead into the area ("files/NEWS.TXT"); it is then resolved below the
// area, so neither ".." nor a symbolic link can take it out. A file that
// opens there is still refused when it is one of the board's own by another
// name:
//   - a SQLite database or journal (accounts, passwords, mail, data files),
//     whatever it is called;
//   - a file with more than one hard link: a second name of any file (the
//     board's configuration, a message file, the lock, a report) looks like
//     any other file, and only its link count tells. An operator who wants a
//     text in the area copies it there, or links it symbolically within it;
//   - the same file (device and inode) as any file at the top of the BBS
//     directory, which is where the board keeps its own (for an area that is
//     itself a link back to the directory, or a bind mount).
#include <dirent.h>
#include <strings.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "files/beneath.h"
#include "runtime/state.h"

namespace bbs {
namespace {
std::string g_directory = ".";

const std::string &core_files_area() { return core().settings.files_area; }
std::vector<std::string> g_startup_errors;

// Whether an open file is one the host keeps to itself: any SQLite database
// or rollback journal (the account file, the plug-ins' record files and the
// host's own database, with passwords and mail, are all SQLite files,
// whatever name or link they are reached by), or the audit trail.
bool kept_by_host(int fd, const struct stat &st) {
    static const unsigned char database_magic[16] = "SQLite format 3";
    static const unsigned char journal_magic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    unsigned char head[16];
    ssize_t n = pread(fd, head, sizeof head, 0);
    if (n == sizeof head && memcmp(head, database_magic, sizeof database_magic) == 0) return true;
    if (n >= static_cast<ssize_t>(sizeof journal_magic) && memcmp(head, journal_magic, sizeof journal_magic) == 0)
        return true;
    struct stat audit;
    return stat(find_file_ignoring_case("AUDIT.TXT").c_str(), &audit) == 0 && audit.st_dev == st.st_dev &&
           audit.st_ino == st.st_ino;
}
// Whether `st` is the same file as one at the top of the BBS directory.
bool board_file(int dir_fd, const struct stat &st) {
    int listing = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = listing >= 0 ? fdopendir(listing) : nullptr;
    if (d == nullptr) {
        if (listing >= 0) close(listing);
        return true;  // not known: refused
    }
    bool same = false;
    while (dirent *e = readdir(d)) {
        struct stat other;
        if (fstatat(dir_fd, e->d_name, &other, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(other.st_mode) &&
            other.st_dev == st.st_dev && other.st_ino == st.st_ino) {
            same = true;
            break;
        }
    }
    closedir(d);
    return same;
}

// The part of `name` below the files area, or false when the name does not
// lead into the area. Empty and "." parts are skipped; the area's parts are
// matched with case ignored, like every name a caller gives.
bool below_files_area(const char *name, std::string &rest) {
    if (name[0] == '/') return false;
    std::vector<std::string> parts;
    for (const char *p = name; *p != '\0';) {
        const char *slash = strchr(p, '/');
        std::string part(p, slash ? static_cast<size_t>(slash - p) : strlen(p));
        if (!part.empty() && part != ".") parts.push_back(part);
        p = slash ? slash + 1 : p + strlen(p);
    }
    std::vector<std::string> area;
    const std::string &a = core_files_area();
    for (size_t start = 0; start < a.size();) {
        size_t slash = a.find('/', start);
        if (slash == std::string::npos) slash = a.size();
        if (slash > start) area.push_back(a.substr(start, slash - start));
        start = slash + 1;
    }
    if (area.empty() || parts.size() < area.size()) return false;
    for (size_t i = 0; i < area.size(); ++i)
        if (strcasecmp(parts[i].c_str(), area[i].c_str()) != 0) return false;
    rest.clear();
    for (size_t i = area.size(); i < parts.size(); ++i) rest += (rest.empty() ? "" : "/") + parts[i];
    return true;
}
}  // namespace

const std::string &bbs_directory() { return g_directory; }
void set_bbs_directory(const std::string &dir) { g_directory = dir.empty() ? "." : dir; }

std::string find_file_ignoring_case(const std::string &name) {
    std::string exact = g_directory + "/" + name;
    if (name.find('/') != std::string::npos) return exact;  // only plain names are matched
    DIR *d = opendir(g_directory.c_str());
    if (d == nullptr) return exact;
    std::string found;
    while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, name.c_str()) == 0) { found = e->d_name; break; }
        if (found.empty() && strcasecmp(e->d_name, name.c_str()) == 0) found = e->d_name;
    }
    closedir(d);
    return found.empty() ? exact : g_directory + "/" + found;
}

std::vector<std::string> files_open_to_others(const std::string &directory) {
    std::vector<std::string> found;
    auto mode_text = [](mode_t mode) {
        char text[8];
        snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
        return std::string(text);
    };
    struct stat st;
    if (stat(directory.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
        found.push_back(directory + ": the BBS directory is open to other users of this machine (mode " +
                        mode_text(st.st_mode) + "); mend it with: chmod 700 " + directory);
    DIR *d = opendir(directory.c_str());
    if (d == nullptr) return found;
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        std::string path = directory + "/" + name;
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        bool kept = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    (strcasecmp(name.c_str(), "BBSHOST.LCK") == 0 || kept_by_host(fd, st));
        close(fd);
        if (kept && (st.st_mode & 077) != 0)
            found.push_back(path + ": readable by other users of this machine (mode " + mode_text(st.st_mode) +
                            "); mend it with: chmod 600 " + path);
    }
    return found;
}

void report_startup_error(const std::string &text) { g_startup_errors.push_back(text); }
const std::vector<std::string> &startup_errors() { return g_startup_errors; }
void clear_startup_errors() { g_startup_errors.clear(); }

}  // namespace bbs

namespace {

// A name below `folder` of the BBS directory, opened under the files
// area's rules.
int open_below(const std::string &folder, const std::string &rest) {
    int dir = open(bbs::bbs_directory().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return BBS_FILE_NOT_OPENED;
    // The area itself is the operator's: it may be a link to elsewhere.
    int area = openat(dir, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (area < 0 || rest.empty()) {
        int error = area < 0 ? errno : EISDIR;
        if (area >= 0) close(area);
        close(dir);
        errno = error;
        return BBS_FILE_NOT_OPENED;
    }
    // The kernel resolves a name as written; one that is not there so (or a
    // kernel without openat2) is walked, with case ignored as for every
    // file name the host is given.
    int fd = bbs::open_beneath(area, rest.c_str(), bbs::BeneathMethod::kernel);
    if (fd < 0 && (errno == ENOSYS || errno == ENOENT))
        fd = bbs::open_beneath(area, rest.c_str(), bbs::BeneathMethod::walk, true);
    int error = errno;
    close(area);
    if (fd < 0) {
        close(dir);
        errno = error;
        return error == EXDEV ? BBS_FILE_REFUSED : BBS_FILE_NOT_OPENED;
    }
    struct stat st;
    int result = fd;
    if (fstat(fd, &st) != 0) {
        error = errno;
        result = BBS_FILE_NOT_OPENED;
    } else if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        result = BBS_FILE_NOT_OPENED;
    } else if (st.st_nlink > 1 || bbs::kept_by_host(fd, st) || bbs::board_file(dir, st)) {
        error = EACCES;
        result = BBS_FILE_REFUSED;
    } else {
        // Opened without blocking so that a FIFO could not hold the host;
        // a plain file reads as usual from here on.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    close(dir);
    if (result < 0) {
        close(fd);
        errno = error;
    }
    return result;
}

}  // namespace

extern "C" int open_bbs_file(const char *name) {
    if (name == nullptr) return BBS_FILE_NOT_OPENED;
    std::string rest;
    if (!bbs::below_files_area(name, rest)) {
        errno = EXDEV;
        return BBS_FILE_REFUSED;
    }
    return open_below(bbs::core_files_area(), rest);
}

extern "C" int open_bbs_file_in(const char *folder, const char *name) {
    if (folder == nullptr || name == nullptr) return BBS_FILE_NOT_OPENED;
    std::string where(folder);
    // The folder is the plug-in's (from the operator's file), never outside
    // the BBS directory; the name is a caller's.
    if (where.empty() || where[0] == '/' || where == ".." || where.rfind("../", 0) == 0 ||
        where.find("/../") != std::string::npos || (where.size() >= 3 && where.compare(where.size() - 3, 3, "/..") == 0)) {
        errno = EXDEV;
        return BBS_FILE_REFUSED;
    }
    return open_below(where, name);
}

