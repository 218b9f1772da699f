// What a file area holds as a caller sees it: its plain files with their
// sizes, dates and one-line descriptions; searching them; the names that
// uploads are given. No host here: the folders are read as they are.
#ifndef KRVFILES_LISTING_H
#define KRVFILES_LISTING_H

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace file_areas {

struct AreaFile {
    std::string name;
    long long size = 0;
    time_t modified = 0;
    std::string description;
};

// The files of `folder` a caller may see, by name: plain files only, none
// hidden (a leading dot), no link, no device, no file with a second link,
// no SQLite file, not the descriptions file; each with its description from
// the folder's FILES.BBS (case of the name ignored).
std::vector<AreaFile> list_area(const std::string &folder);

// Those modified on `since` (a local date, days since 1970) or after.
std::vector<AreaFile> new_since(const std::vector<AreaFile> &files, long since_day);

// Those whose name or description holds `words` (case ignored).
std::vector<AreaFile> search(const std::vector<AreaFile> &files, const std::string &words);

// The file of that name (case ignored), or null.
const AreaFile *find_file(const std::vector<AreaFile> &files, const std::string &name);

// A name an uploader gave, made safe to keep: letters, digits, '.', '-' and
// '_' only (others become '_'), no leading dot, at most 64 characters.
std::string clean_name(const std::string &name);

// `name`, or NAME.1, NAME.2, ... : the first that neither `folder` nor
// `other` holds (case ignored), so that nothing is ever overwritten.
std::string unused_name(const std::string &folder, const std::string &other, const std::string &name);

// One line of a listing: name, size, date, description, fitted to `width`.
std::string listing_line(const AreaFile &f, int width);

}  // namespace file_areas

#endif
