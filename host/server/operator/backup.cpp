// bbshost backup and bbshost repair: a copy of the whole board (a
// consistent copy of every data file, with the files the operator keeps
// beside them) while the BBS is served, and taking the files as they are
// after the operator has looked at what start-up refused.
#include <fcntl.h>
#include <fnmatch.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "config/key_value.h"
#include "data/accounts.h"
#include "data/datafile.h"
#include "operator/operator.h"
#include "operator/common.h"

namespace fs = std::filesystem;

namespace bbs {

namespace {

// The files of `dir` that are SQLite databases: BBSHOST.DB first, then the
// record files (the account file and the plug-ins'), by name.
std::vector<std::string> data_files(const std::string &dir, std::string &why) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        std::error_code inner;
        if (!entry.is_regular_file(inner)) continue;
        int fd = open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        char head[16] = {};
        bool database = pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
                        std::memcmp(head, "SQLite format 3", 16) == 0;
        close(fd);
        if (database) found.push_back(entry.path().filename().string());
    }
    if (ec) why = dir + ": cannot list the directory: " + ec.message();
    std::sort(found.begin(), found.end(), [](const std::string &a, const std::string &b) {
        bool a_host = same_key(a, "BBSHOST.DB"), b_host = same_key(b, "BBSHOST.DB");
        return a_host != b_host ? a_host : a < b;
    });
    return found;
}

// What a backup copies besides the data files: every file of the BBS
// directory's top level whose name fits a pattern (case ignored). A plug-in
// that keeps files of its own adds its pattern here. A file that is an
// SQLite database is always taken as a data file, whatever its name.
struct BoardFiles {
    const char *pattern;
    const char *what;
};
const BoardFiles kBoardFiles[] = {
    {"*.CFG", "configuration"},  // WGSERV.CFG, CLASSES.CFG and the plug-ins' own, such as FORUMS.CFG
    {"WGSERV.CBK", "configuration"},
    {"*.MCV", "message files"},
    {"*.MDF", "descriptor files"},
    {"ssh_host_*_key", "the SSH host key"},
    {"ssh_host_*_key.pub", "the SSH host key"},
    {"*.TXT", "screens, reports and the audit trail"},
    {"*.ANS", "screens"},
    {"*.ASC", "screens"},
    {"*.DAT", "data files that are not databases"},
    {"*.DB", "data files that are not databases"},
};

// The regular files of `dir` (not the data files) that a pattern names,
// by name.
std::vector<std::string> board_files(const std::string &dir, const std::vector<std::string> &data) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        std::error_code inner;
        if (!entry.is_regular_file(inner) || entry.is_symlink(inner)) continue;
        std::string name = entry.path().filename().string();
        if (std::find(data.begin(), data.end(), name) != data.end()) continue;
        for (const BoardFiles &b : kBoardFiles)
            if (fnmatch(b.pattern, name.c_str(), FNM_CASEFOLD) == 0) {
                found.push_back(name);
                break;
            }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Copies `from` into `to`, a new file of the owner's alone. Empty when done,
// else the fault.
std::string copy_plain(const std::string &from, const std::string &to) {
    int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return "cannot read " + from + ": " + std::strerror(errno);
    unlink(to.c_str());
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        std::string fault = "cannot write " + to + ": " + std::strerror(errno);
        close(in);
        return fault;
    }
    std::string fault;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            fault = "cannot read " + from + ": " + std::strerror(errno);
            break;
        }
        for (ssize_t done = 0; done < n && fault.empty();) {
            ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) fault = "cannot write " + to + ": " + std::strerror(errno);
            else done += w;
        }
        if (!fault.empty()) break;
    }
    if (fault.empty() && fsync(out) != 0) fault = "cannot write " + to + ": " + std::strerror(errno);
    close(in);
    if (close(out) != 0 && fault.empty()) fault = "cannot write " + to + ": " + std::strerror(errno);
    return fault;
}

// A folder of the board (the files area, the screens), folder by folder,
// into the same folder of `dest`. Only folders and regular files: a link
// could lead outside the board. `what` names it, `setting` the setting
// that names it.
int copy_folder(const std::string &dir, const std::string &area, const fs::path &dest, const char *what,
                const char *setting) {
    const fs::path from = fs::path(dir) / area;
    std::error_code ec;
    if (!fs::is_directory(from, ec)) return fail("there is no folder " + area + " in " + dir + " (" + setting + ")");
    const fs::path to = dest / area;
    fs::create_directories(to, ec);
    if (ec) return fail("cannot make " + to.string() + ": " + ec.message());
    size_t files = 0, skipped = 0;
    for (fs::recursive_directory_iterator it(from, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code inner;
        const fs::path target = to / it->path().lexically_relative(from);
        if (it->is_symlink(inner)) {
            ++skipped;
            if (it->is_directory(inner)) it.disable_recursion_pending();
        } else if (it->is_directory(inner)) {
            fs::create_directories(target, inner);
            if (inner) return fail("cannot make " + target.string() + ": " + inner.message());
        } else if (it->is_regular_file(inner)) {
            if (std::string fault = copy_plain(it->path().string(), target.string()); !fault.empty()) return fail(fault);
            ++files;
        } else {
            ++skipped;
        }
    }
    if (ec) return fail("cannot list " + from.string() + ": " + ec.message());
    std::printf("%zu files of the %s %s backed up%s\n", files, what, area.c_str(),
                skipped > 0 ? (", " + std::to_string(skipped) + " links and special files left out").c_str() : "");
    return 0;
}

std::string quoted(const std::string &text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

struct Connection {
    sqlite3 *db = nullptr;
    ~Connection() { sqlite3_close(db); }
};

// The folder the copies go to, made when it is not there yet; never the BBS
// directory itself.
int prepare_destination(const std::string &dir, const std::string &destination, fs::path &dest) {
    std::error_code ec;
    dest = fs::absolute(destination, ec).lexically_normal();
    if (fs::exists(dest, ec) && !fs::is_directory(dest, ec)) return fail(destination + " exists and is not a directory");
    if (fs::equivalent(dest, dir, ec)) return fail("the backup cannot go into the BBS directory itself");
    fs::create_directories(dest, ec);
    if (ec) return fail("cannot make " + destination + ": " + ec.message());
    return 0;
}

// Every data file on one connection (BBSHOST.DB as "main", the others
// attached as f1, f2, ...), in one read transaction. Reading each file's
// schema takes its shared lock: from here to the COMMIT every file stays as
// it is.
int hold_every_file(const std::string &dir, const std::vector<std::string> &files, Connection &source,
                    std::vector<std::string> &schemas) {
    std::string host_path = dir + "/" + files.front();
    if (sqlite3_open_v2(host_path.c_str(), &source.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return fail(host_path + ": cannot open: " + sqlite3_errmsg(source.db));
    sqlite3_busy_timeout(source.db, 10000);
    schemas = {"main"};
    for (size_t i = 1; i < files.size(); ++i) {
        std::string schema = "f" + std::to_string(i);
        std::string sql = "ATTACH DATABASE " + quoted(dir + "/" + files[i]) + " AS " + schema;
        if (sqlite3_exec(source.db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            return fail(files[i] + ": cannot open: " + sqlite3_errmsg(source.db));
        schemas.push_back(schema);
    }
    if (sqlite3_exec(source.db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(std::string("cannot begin reading: ") + sqlite3_errmsg(source.db));
    for (size_t i = 0; i < files.size(); ++i) {
        std::string sql = "SELECT count(*) FROM " + schemas[i] + ".sqlite_schema";
        if (sqlite3_exec(source.db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            return fail(files[i] + ": cannot read: " + sqlite3_errmsg(source.db) + "; nothing was backed up");
    }
    return 0;
}

// The first row of SQLite's integrity check of a copy ("ok" when sound).
std::string integrity_of(sqlite3 *db) {
    std::string check;
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check(1)", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        check = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    return check;
}

// Copies the file held as `schema` into `part`, a new file that joins
// `parts` once made, and checks the copy. Empty when done, else the fault
// to report.
std::string copy_to_part(sqlite3 *source, const std::string &schema, const std::string &file, const std::string &part,
                         std::vector<std::string> &parts, int &pages) {
    unlink(part.c_str());
    int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return "cannot write " + part + ": " + std::strerror(errno);
    close(fd);
    parts.push_back(part);
    Connection copy;
    if (sqlite3_open_v2(part.c_str(), &copy.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return part + ": cannot open: " + sqlite3_errmsg(copy.db);
    sqlite3_backup *b = sqlite3_backup_init(copy.db, "main", source, schema.c_str());
    int rc = b != nullptr ? sqlite3_backup_step(b, -1) : SQLITE_ERROR;
    pages = b != nullptr ? sqlite3_backup_pagecount(b) : 0;
    sqlite3_backup_finish(b);
    const std::string check = rc == SQLITE_DONE ? integrity_of(copy.db) : "";
    if (rc != SQLITE_DONE || check != "ok") {
        std::string fault = rc != SQLITE_DONE ? sqlite3_errmsg(copy.db) : "the copy fails its check: " + check;
        return file + ": cannot back up: " + fault + "; nothing was backed up";
    }
    return "";
}

void drop_parts(const std::vector<std::string> &parts) {
    for (const std::string &p : parts) unlink(p.c_str());
}

// Each file copied to FILE.part in `dest`; on any fault, every part made is
// dropped.
int copy_every_file(sqlite3 *source, const std::vector<std::string> &files, const std::vector<std::string> &schemas,
                    const fs::path &dest, std::vector<std::string> &parts) {
    for (size_t i = 0; i < files.size(); ++i) {
        int pages = 0;
        std::string fault = copy_to_part(source, schemas[i], files[i], (dest / (files[i] + ".part")).string(), parts, pages);
        if (!fault.empty()) {
            drop_parts(parts);
            return fail(fault);
        }
        std::printf("%-14s %6d pages\n", files[i].c_str(), pages);
    }
    return 0;
}

// The parts take the files' names, once every copy is made.
int name_the_copies(const std::vector<std::string> &files, const std::vector<std::string> &parts, const fs::path &dest) {
    for (size_t i = 0; i < files.size(); ++i) {
        std::string target = (dest / files[i]).string();
        if (rename(parts[i].c_str(), target.c_str()) != 0) {
            drop_parts(parts);
            return fail("cannot write " + target + ": " + std::strerror(errno));
        }
    }
    return 0;
}

}  // namespace

// One read transaction over every data file holds each still while it is
// copied with SQLite's online backup: the copies are of one moment, as the
// host's transactions (which may span files) left them. The host's writes
// wait meanwhile (as they do for any reader), up to its short busy wait.
// The files the operator keeps (configuration, message files, the host key,
// screens, reports) are copied after the data files, each to a part that
// takes its name with the rest. The files area only when asked for: it may
// be large and is often kept elsewhere.
int command_backup(const std::string &dir, const std::string &destination, bool with_files_area) {
    if (!check_bbs_directory(dir)) return kFailed;
    // Without --files a faulty configuration is still backed up, the
    // screens taken from their usual folder.
    HostSettings settings;
    if (!read_settings(dir, settings, with_files_area)) return kFailed;
    std::string why;
    std::vector<std::string> files = data_files(dir, why);
    if (!why.empty()) return fail(why);
    if (files.empty() || !same_key(files.front(), "BBSHOST.DB")) return fail(dir + " holds no BBSHOST.DB: nothing to back up");
    fs::path dest;
    if (int status = prepare_destination(dir, destination, dest); status != 0) return status;
    // A copy that lands in a folder it copies would be copied again and again.
    std::vector<std::pair<std::string, const char *>> copied = {{settings.screens_folder, "screens"}};
    if (with_files_area) copied.emplace_back(settings.files_area, "files area");
    for (const auto &[folder, what] : copied) {
        const fs::path area = fs::absolute(fs::path(dir) / folder).lexically_normal();
        const fs::path inside = dest.lexically_relative(area);
        if (!inside.empty() && *inside.begin() != "..")
            return fail("the backup cannot go into the " + std::string(what) + " it copies (" + area.string() + ")");
    }
    Connection source;
    std::vector<std::string> schemas, parts;
    if (int status = hold_every_file(dir, files, source, schemas); status != 0) return status;
    if (int status = copy_every_file(source.db, files, schemas, dest, parts); status != 0) return status;
    sqlite3_exec(source.db, "COMMIT", nullptr, nullptr, nullptr);
    const size_t data_count = files.size();
    for (const std::string &name : board_files(dir, files)) {
        std::string part = (dest / (name + ".part")).string();
        parts.push_back(part);
        if (std::string fault = copy_plain(dir + "/" + name, part); !fault.empty()) {
            drop_parts(parts);
            return fail(fault + "; nothing was backed up");
        }
        files.push_back(name);
    }
    if (int status = name_the_copies(files, parts, dest); status != 0) return status;
    std::printf("%zu data files and %zu other files of the board backed up to %s\n", data_count,
                files.size() - data_count, dest.c_str());
    // The sysop's screens are his board as much as its configuration: always
    // taken, when the folder is there.
    std::error_code ec;
    if (fs::is_directory(fs::path(dir) / settings.screens_folder, ec)) {
        if (int status = copy_folder(dir, settings.screens_folder, dest, "screens", "SCREENS"); status != 0)
            return status;
    }
    if (with_files_area) return copy_folder(dir, settings.files_area, dest, "files area", "FILES_AREA");
    return 0;
}

// Start-up refuses a data file that holds no records where it held some,
// and an account file whose BBSHOST.DB is new. Once the operator has chosen
// to go on with the files as they are, repair makes what they hold now the
// count the next start expects. A file that fails SQLite's check is still
// refused: only a backup mends it.
int command_repair(const std::string &dir) {
    DirectoryLock lock;
    HostSettings settings;
    if (!check_bbs_directory(dir) || !lock_directory(lock, dir, "repair") || !read_settings(dir, settings, true))
        return kFailed;
    accept_files_as_found(true);
    int status = 0;
    {
        PluginHost host;
        if (!host.start(dir, settings)) {
            status = kFailed;
        } else {
            sqlite3_stmt *s = nullptr;
            if (sqlite3_prepare_v2(host_db(), "SELECT name, records FROM main.record_counts ORDER BY name", -1, &s,
                                   nullptr) == SQLITE_OK)
                while (sqlite3_step(s) == SQLITE_ROW)
                    std::printf("%-14s %8lld records, taken as they are\n",
                                reinterpret_cast<const char *>(sqlite3_column_text(s, 0)),
                                static_cast<long long>(sqlite3_column_int64(s, 1)));
            sqlite3_finalize(s);
            // What the host kept by user-ID for accounts the files no longer
            // hold goes aside, so that no new account inherits it.
            std::vector<std::string> aside;
            {
                CallTransaction t;
                aside = set_aside_leftovers("");
            }
            if (!data_error().empty())
                status = fail("setting aside what lost accounts left failed: " + data_error() + "; nothing was changed");
            for (const std::string &a : aside) std::printf("set aside, no account holds it: %s\n", a.c_str());
        }
    }
    accept_files_as_found(false);
    if (status == 0) std::printf("the data files of %s are accepted; the BBS can be served\n", dir.c_str());
    return status;
}

}  // namespace bbs
