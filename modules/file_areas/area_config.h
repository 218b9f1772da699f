// FILEAREAS.CFG, the file areas the operator lists: read into records, with
// every fault named by its line. No host here, so that the plug-in, the
// operator's command and the tests read the file the same way.
#ifndef KRVFILES_AREA_CONFIG_H
#define KRVFILES_AREA_CONFIG_H

#include <string>
#include <vector>

namespace file_areas {

constexpr const char *kConfigFile = "FILEAREAS.CFG";
constexpr const char *kIncoming = "incoming";      // each area's folder of uploads, not listed
constexpr const char *kDescriptions = "FILES.BBS";  // NAME description, one file a line

struct FileArea {
    std::string name;          // as the caller types it, upper case
    std::string folder;        // inside the BBS directory
    std::string description;
    std::string list_key, download_key, upload_key;  // empty: everyone
    long cost = 0;             // credits a download costs
    bool cost_per_100k = false;  // per 100 kB begun, or per file
};

struct AreaFault {
    int line = 0;              // 0: the file as a whole
    std::string text;
};

// The areas of the file's text, in its order. A section [NAME] begins an
// area; KEY=VALUE lines follow (FOLDER, DESCRIPTION, LIST_KEY,
// DOWNLOAD_KEY, UPLOAD_KEY, COST, COST_PER). Blank lines and lines starting
// with '#' are left out. An area with a fault is left out and the fault named.
std::vector<FileArea> parse_file_areas(const std::string &text, std::vector<AreaFault> &faults);

// What a download of `bytes` costs in `area`.
long download_cost(const FileArea &area, long long bytes);

// A folder the operator may name: inside the BBS directory, plainly.
bool plain_folder(const std::string &folder);

}  // namespace file_areas

#endif
