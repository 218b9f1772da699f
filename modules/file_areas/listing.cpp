/*
 * Reads an area folder through a directory descriptor, keeping plain files with a single link that
 * are not hidden, not SQLite databases and not the descriptions file, each paired with its line
 * from that file. new_since, search and find_file filter the case-insensitively sorted list that
 * list_area returns. clean_name and unused_name choose the name an upload is kept under, and
 * listing_line formats one row.
 */
#include "listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "area_config.h"

namespace file_areas {

namespace {

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Opened without following links and without blocking, so a FIFO cannot stall the listing; the 16
// bytes compared are the SQLite header text with its closing NUL. A file that cannot be opened is
// hidden as if it were SQLite.
bool sqlite_file(int dir, const char *name) {
    int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return true;  // what cannot be read is not shown
    char head[16] = {};
    ssize_t n = read(fd, head, sizeof head);
    close(fd);
    return n == 16 && std::memcmp(head, "SQLite format 3", 16) == 0;
}

// A CR before the newline is dropped, a line starting with a blank is skipped, and a name given
// again replaces its earlier text.
std::map<std::string, std::string> descriptions(const std::string &folder) {
    std::map<std::string, std::string> out;
    std::ifstream in(folder + "/" + kDescriptions);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t space = line.find_first_of(" \t");
        if (space == 0 || line.empty()) continue;
        std::string name = lower(line.substr(0, space));
        // A name with nothing after it gets an empty description.
        size_t text = space == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", space);
        out[name] = text == std::string::npos ? std::string() : line.substr(text);
    }
    return out;
}

}  // namespace

std::vector<AreaFile> list_area(const std::string &folder) {
    std::vector<AreaFile> files;
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return files;
    DIR *d = fdopendir(dir);
    if (d == nullptr) {
        close(dir);
        return files;
    }
    std::map<std::string, std::string> known = descriptions(folder);
    while (dirent *e = readdir(d)) {
        // The leading-dot test also drops . and .. and every dot-named folder.
        if (e->d_name[0] == '.' || strcasecmp(e->d_name, kDescriptions) == 0) continue;
        struct stat st;
        // With AT_SYMLINK_NOFOLLOW a link is seen as a link, so S_ISREG rejects it; more than one
        // link drops a hard link to a file kept elsewhere.
        if (fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) continue;
        if (sqlite_file(dir, e->d_name)) continue;
        AreaFile f;
        f.name = e->d_name;
        f.size = st.st_size;
        f.modified = st.st_mtime;
        auto it = known.find(lower(f.name));
        if (it != known.end()) f.description = it->second;
        files.push_back(std::move(f));
    }
    closedir(d);
    // Sorted on lowered names, so FILE2.TXT falls between file1.txt and file3.txt.
    std::sort(files.begin(), files.end(), [](const AreaFile &a, const AreaFile &b) { return lower(a.name) < lower(b.name); });
    return files;
}

std::vector<AreaFile> new_since(const std::vector<AreaFile> &files, long since_day) {
    std::vector<AreaFile> out;
    for (const AreaFile &f : files) {
        struct tm local {};
        localtime_r(&f.modified, &local);
        // The file's local date as days since 1970, by the same count as since_day.
        long day = static_cast<long>(timegm(&local) / 86400);
        if (day >= since_day) out.push_back(f);
    }
    return out;
}

std::vector<AreaFile> search(const std::vector<AreaFile> &files, const std::string &words) {
    std::vector<AreaFile> out;
    // A plain substring, case ignored; an empty string matches every file.
    std::string want = lower(words);
    for (const AreaFile &f : files)
        if (lower(f.name).find(want) != std::string::npos || lower(f.description).find(want) != std::string::npos)
            out.push_back(f);
    return out;
}

// The pointer points into `files` and is good only while that vector is unchanged.
const AreaFile *find_file(const std::vector<AreaFile> &files, const std::string &name) {
    for (const AreaFile &f : files)
        if (strcasecmp(f.name.c_str(), name.c_str()) == 0) return &f;
    return nullptr;
}

std::string clean_name(const std::string &name) {
    std::string base = name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
    std::string out;
    for (char c : base) {
        unsigned char u = static_cast<unsigned char>(c);
        out.push_back(std::isalnum(u) || c == '.' || c == '-' || c == '_' ? c : '_');
    }
    while (!out.empty() && out[0] == '.') out.erase(0, 1);
    if (out.size() > 64) out.resize(64);
    // The cut to 64 comes first, so with the prefix a name reaches at most 70; "..." ends empty
    // and becomes "upload".
    if (out.empty() || strcasecmp(out.c_str(), kDescriptions) == 0) out = "upload" + out;
    return out;
}

// A folder that cannot be opened holds nothing here. Example: new.txt taken gives new.txt.1; the
// result is empty once all 9999 numbered names are taken.
std::string unused_name(const std::string &folder, const std::string &other, const std::string &name) {
    auto taken = [&](const std::string &candidate) {
        for (const std::string &where : {folder, other}) {
            if (where.empty()) continue;
            DIR *d = opendir(where.c_str());
            if (d == nullptr) continue;
            bool found = false;
            while (dirent *e = readdir(d))
                if (strcasecmp(e->d_name, candidate.c_str()) == 0) found = true;
            closedir(d);
            if (found) return true;
        }
        return false;
    };
    if (!taken(name)) return name;
    for (int i = 1; i < 10000; ++i) {
        std::string candidate = name + "." + std::to_string(i);
        if (!taken(candidate)) return candidate;
    }
    return {};
}

std::string listing_line(const AreaFile &f, int width) {
    char head[160];
    struct tm local {};
    localtime_r(&f.modified, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    // Example: 256000 bytes show as 250k, 20 bytes as 20.
    std::string size = f.size >= 10 * 1024 * 1024 ? std::to_string(f.size / (1024 * 1024)) + "M"
                       : f.size >= 10 * 1024      ? std::to_string(f.size / 1024) + "k"
                                                  : std::to_string(f.size);
    std::snprintf(head, sizeof head, "%-20.64s %6s %s ", f.name.c_str(), size.c_str(), date);
    std::string line = head;
    line += f.description;
    // A width of 1 or less leaves the line uncut.
    if (width > 1 && static_cast<int>(line.size()) > width - 1) line.resize(static_cast<size_t>(width - 1));
    return line;
}

}  // namespace file_areas
