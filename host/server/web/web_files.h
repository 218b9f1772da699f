// The web terminal's files (its page, the terminal's script and style),
// built into bbshost.
#ifndef BBS_WEB_FILES_H
#define BBS_WEB_FILES_H

#include <cstddef>
#include <vector>

namespace bbs {

struct WebFile {
    const char *path;  // "/index.html", "/xterm.js", ...
    const char *data;
    size_t size;
};
const std::vector<WebFile> &web_files();

}  // namespace bbs

#endif
