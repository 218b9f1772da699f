// The files area as a plug-in opens it (open_bbs_file), on a board the
// test driver made: what opens, and the board's own files that never do.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "driver.h"

using namespace bbs;
using namespace bbs::testing;

namespace {

// open_bbs_file: plain files of the files area open; nothing outside it
// does, by any name or link, and neither do the board's own files by another
// name inside it (a copy of a database, a hard link, the area being a link
// back to the BBS directory).
TEST(BbsFiles, CallersReadTheFilesAreaButNeverTheBoardsOwnFiles) {
    Bbs bbs(with_plugins({"KRVTSTA"}));  // its start-up wrote an audit entry
    const std::string dir = bbs.directory();
    char outside_pattern[] = "/tmp/bbs-outside-XXXXXX";
    ASSERT_NE(mkdtemp(outside_pattern), nullptr);
    const std::string outside = outside_pattern;
    std::ofstream(outside + "/SECRET.TXT") << "secret";
    std::filesystem::create_directories(dir + "/files/sub");
    std::ofstream(dir + "/files/NOTE.TXT") << "note";
    std::ofstream(dir + "/NEWS.TXT") << "news";
    std::filesystem::copy_file(dir + "/ACCBB.DAT", dir + "/files/OLD.BAK");
    std::filesystem::create_hard_link(dir + "/AUDIT.TXT", dir + "/files/LOG");
    std::filesystem::create_hard_link(dir + "/WGSERV.CFG", dir + "/files/cfg");
    std::filesystem::create_hard_link(outside + "/SECRET.TXT", dir + "/files/secret");
    std::filesystem::create_symlink("../BBSHOST.DB", dir + "/files/db");
    std::filesystem::create_symlink("../WGSERV.CFG", dir + "/files/config");
    std::filesystem::create_symlink("NOTE.TXT", dir + "/files/note");
    struct Case {
        const char *name;
        int result;  // 0: opens
    } cases[] = {
        {"files/NOTE.TXT", 0},
        {"Files/note.txt", 0},                // case ignored, as for every name the host is given
        {"./files//NOTE.TXT", 0},
        {"files/note", 0},                    // a link that stays in the area
        {"WGSERV.CFG", BBS_FILE_REFUSED},     // the board's own files lie outside the area
        {"KRVTSTA.MCV", BBS_FILE_REFUSED},
        {"BBSHOST.LCK", BBS_FILE_REFUSED},
        {"NEWS.TXT", BBS_FILE_REFUSED},
        {"ACCBB.DAT", BBS_FILE_REFUSED},
        {"AUDIT.TXT", BBS_FILE_REFUSED},
        {"files/OLD.BAK", BBS_FILE_REFUSED},  // a copy of the account file
        {"files/LOG", BBS_FILE_REFUSED},      // hard links: the audit trail, the configuration, a file elsewhere
        {"files/cfg", BBS_FILE_REFUSED},
        {"files/secret", BBS_FILE_REFUSED},
        {"files/db", BBS_FILE_REFUSED},       // symbolic links out of the area
        {"files/config", BBS_FILE_REFUSED},
        {"files/../WGSERV.CFG", BBS_FILE_REFUSED},
        {"/etc/passwd", BBS_FILE_REFUSED},
        {"/files/NOTE.TXT", BBS_FILE_REFUSED},
        {"../AUDIT.TXT", BBS_FILE_REFUSED},
        {"", BBS_FILE_REFUSED},
        {"files/NONE.TXT", BBS_FILE_NOT_OPENED},
        {"files/sub", BBS_FILE_NOT_OPENED},
        {"files", BBS_FILE_NOT_OPENED},
    };
    auto check = [](const Case &c) {
        int fd = open_bbs_file(c.name);
        if (c.result == 0) {
            ASSERT_GE(fd, 0) << c.name;
            EXPECT_EQ(fcntl(fd, F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDONLY) << c.name;
            close(fd);
        } else {
            EXPECT_EQ(fd, c.result) << c.name;
        }
    };
    for (const Case &c : cases) check(c);

    // An area that is a link back to the BBS directory shows none of it.
    std::filesystem::remove_all(dir + "/files");
    std::filesystem::create_symlink(".", dir + "/files");
    for (const Case &c : {Case{"files/WGSERV.CFG", BBS_FILE_REFUSED}, Case{"files/NEWS.TXT", BBS_FILE_REFUSED}})
        check(c);
    std::filesystem::remove_all(outside);
}

}  // namespace
