// bbshost files pending | accept AREA NAME [DESCRIPTION]: the uploads
// waiting in the areas' incoming folders, and taking one into its area.
// Only files and folders are touched, so this is the same whether the
// board is served or not: the File Areas plug-in reads an area afresh for
// every listing, and pays what accept owes an uploader at his next log-on.
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "area_config.h"
#include "listing.h"
#include "operator/operator.h"

namespace bbs {

namespace {

using namespace file_areas;

struct Upload {
    std::string name, uploader;
    long long size = 0;
};

// The uploads of an area still waiting in its incoming folder, by name.
std::map<std::string, Upload> waiting(const std::string &dir, const FileArea &area) {
    std::map<std::string, Upload> out;
    std::string incoming = dir + "/" + area.folder + "/" + kIncoming;
    std::ifstream log(incoming + "/UPLOADS.LOG");
    std::string line;
    while (std::getline(log, line)) {
        std::stringstream fields(line);
        Upload u;
        if (!std::getline(fields, u.name, '\t') || !std::getline(fields, u.uploader, '\t') || !(fields >> u.size)) continue;
        struct stat st {};
        if (lstat((incoming + "/" + u.name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) out[u.name] = u;
    }
    return out;
}

bool read_areas(const std::string &dir, std::vector<FileArea> &areas) {
    std::ifstream in(dir + "/" + kConfigFile);
    if (!in) {
        std::fprintf(stderr, "bbshost: %s/%s cannot be read\n", dir.c_str(), kConfigFile);
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::vector<AreaFault> faults;
    areas = parse_file_areas(text.str(), faults);
    for (const AreaFault &f : faults) std::fprintf(stderr, "bbshost: %s:%d: %s\n", kConfigFile, f.line, f.text.c_str());
    return faults.empty();
}

// One more accepted file for the uploader, paid by the plug-in.
bool owe_uploader(const std::string &dir, const std::string &uploader) {
    int fd = open((dir + "/krvfiles.due").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) {
        if (fd >= 0) close(fd);
        return false;
    }
    std::string line = uploader + "\t1\n";
    bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    return ok;
}

int accept(const std::string &dir, const std::vector<FileArea> &areas, const std::vector<std::string> &args) {
    const FileArea *area = nullptr;
    for (const FileArea &a : areas)
        if (strcasecmp(a.name.c_str(), args[1].c_str()) == 0) area = &a;
    if (area == nullptr) {
        std::fprintf(stderr, "bbshost: there is no area %s in %s\n", args[1].c_str(), kConfigFile);
        return 1;
    }
    std::map<std::string, Upload> uploads = waiting(dir, *area);
    auto it = uploads.find(args[2]);
    if (it == uploads.end()) {
        std::fprintf(stderr, "bbshost: no upload %s waits in %s (bbshost files pending lists them)\n", args[2].c_str(),
                     area->name.c_str());
        return 1;
    }
    std::string folder = dir + "/" + area->folder, incoming = folder + "/" + kIncoming;
    std::string name = unused_name(folder, "", it->first);
    // link() refuses a name that is taken: nothing in the area is overwritten.
    if (name.empty() || link((incoming + "/" + it->first).c_str(), (folder + "/" + name).c_str()) != 0) {
        std::fprintf(stderr, "bbshost: %s cannot be moved into %s\n", it->first.c_str(), folder.c_str());
        return 1;
    }
    unlink((incoming + "/" + it->first).c_str());
    std::string description;
    for (size_t i = 3; i < args.size(); ++i) description += (i > 3 ? " " : "") + args[i];
    std::ofstream(folder + "/" + kDescriptions, std::ios::app) << name << ' ' << description << '\n';
    bool owed = owe_uploader(dir, it->second.uploader);
    std::printf("%s accepted into %s as %s%s\n", it->first.c_str(), area->name.c_str(), name.c_str(),
                owed ? (", " + it->second.uploader + " is credited at his next call").c_str() : "");
    return 0;
}

}  // namespace

int command_files(const std::string &dir, const std::vector<std::string> &args) {
    bool pending = args.size() == 1 && args[0] == "pending";
    bool accepting = args.size() >= 3 && args[0] == "accept";
    if (!pending && !accepting) {
        std::fprintf(stderr, "bbshost: files pending | files accept AREA NAME [DESCRIPTION]\n");
        return 2;
    }
    std::vector<FileArea> areas;
    if (!read_areas(dir, areas)) return 1;
    if (accepting) return accept(dir, areas, args);
    for (const FileArea &a : areas)
        for (const auto &[name, u] : waiting(dir, a))
            std::printf("%-20s %-30s %12lld  %s\n", a.name.c_str(), name.c_str(), u.size, u.uploader.c_str());
    return 0;
}

}  // namespace bbs
