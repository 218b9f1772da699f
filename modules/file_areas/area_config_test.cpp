// FILEAREAS.CFG's reading, the cost of a download, the names uploads get.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "area_config.h"
#include "listing.h"

using namespace file_areas;

namespace {

// Lower-case section names, keys and values, and spaces around '=', are all accepted: [general] is
// kept as GENERAL, LIST_KEY=gold as GOLD, COST_PER=100kb as per 100 kB; an area with no COST_PER
// costs per file.
TEST(AreaConfig, ReadsAreasInTheirOrder) {
    std::vector<AreaFault> faults;
    auto areas = parse_file_areas(
        "# the board's areas\n[general]\nFOLDER=files/general\nDESCRIPTION=Everything\nCOST=3\n\n"
        "[Gold]\nfolder = files/gold\nLIST_KEY=gold\nDOWNLOAD_KEY=GOLD\nUPLOAD_KEY=SYSOP\nCOST=2\nCOST_PER=100kb\n",
        faults);
    ASSERT_TRUE(faults.empty()) << faults[0].text;
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_EQ(areas[0].name, "GENERAL");
    EXPECT_EQ(areas[0].folder, "files/general");
    EXPECT_EQ(areas[0].cost, 3);
    EXPECT_FALSE(areas[0].cost_per_100k);
    EXPECT_EQ(areas[1].list_key, "GOLD");
    EXPECT_EQ(areas[1].upload_key, "SYSOP");
    EXPECT_TRUE(areas[1].cost_per_100k);
}

// Each text holds exactly one fault; a missing FOLDER is named on the line of the area's [NAME],
// the rest on their own line.
TEST(AreaConfig, NamesEachFaultByItsLineAndLeavesTheAreaOut) {
    struct Case {
        const char *text;
        int line;
        const char *says;
    } cases[] = {
        {"[A]\nFOLDER=../etc\n", 2, "inside the BBS directory"},
        {"[A]\nFOLDER=/etc\n", 2, "inside the BBS directory"},
        {"[A]\nFOLDER=files/a/../../x\n", 2, "inside the BBS directory"},
        {"[A]\nDESCRIPTION=no folder\n", 1, "has no FOLDER"},
        {"[A]\nFOLDER=f\nCOST=-1\n", 3, "COST=-1"},
        {"[A]\nFOLDER=f\nCOST=ten\n", 3, "COST=ten"},
        {"[A]\nFOLDER=f\nCOST_PER=MB\n", 3, "FILE or 100KB"},
        {"[A]\nFOLDER=f\nCOLOUR=red\n", 3, "not a setting"},
        {"[A]\nFOLDER=f\njust words\n", 3, "not KEY=VALUE"},
        {"[A b]\nFOLDER=f\n", 1, "an area's name"},
        {"FOLDER=f\n", 1, "before the first"},
        {"[A]\nFOLDER=f\n[a]\nFOLDER=g\n", 3, "named twice"},
        {"[A]\nFOLDER=f\nLIST_KEY=a key\n", 3, "key name"},
    };
    for (const Case &c : cases) {
        std::vector<AreaFault> faults;
        auto areas = parse_file_areas(c.text, faults);
        ASSERT_EQ(faults.size(), 1u) << c.text;
        EXPECT_EQ(faults[0].line, c.line) << c.text;
        EXPECT_NE(faults[0].text.find(c.says), std::string::npos) << c.text << " -> " << faults[0].text;
        // An area with a fault is left out, so a folder leading out of the BBS directory never
        // reaches the caller.
        for (const FileArea &a : areas) EXPECT_NE(a.folder, "../etc");
    }
}

TEST(AreaConfig, CostPerFileOrPerHundredKilobytesBegun) {
    // Fields in declaration order: name, folder, description, the three keys, cost, cost_per_100k.
    FileArea per_file{"A", "f", "", "", "", "", 7, false};
    FileArea per_100k{"B", "f", "", "", "", "", 2, true};
    EXPECT_EQ(download_cost(per_file, 0), 7);
    EXPECT_EQ(download_cost(per_file, 50'000'000), 7);
    EXPECT_EQ(download_cost(per_100k, 0), 2);        // an empty file still costs one block
    EXPECT_EQ(download_cost(per_100k, 102400), 2);
    // Blocks are 102400 bytes, and one begun counts whole: 102401 bytes is two blocks, so 2 × 2 =
    // 4; 20 MiB is 20971520 / 102400 = 204.8, so 205 blocks, 410 credits.
    EXPECT_EQ(download_cost(per_100k, 102401), 4);
    EXPECT_EQ(download_cost(per_100k, 20 * 1024 * 1024), 410);
}

TEST(Listing, CleanNamesKeepNothingThatLeadsAnywhere) {
    struct Case {
        const char *given, *kept;
    } cases[] = {
        {"game.zip", "game.zip"},  {"../../etc/passwd", "passwd"}, {"C:\\dos\\x.exe", "x.exe"},
        {".hidden", "hidden"},     {"a b;c$(d)", "a_b_c__d_"},      {"", "upload"},
        {"files.bbs", "uploadfiles.bbs"}, {"..", "upload"},
    };
    // Folders are dropped, a leading dot goes, any other odd character becomes '_', an empty or
    // ".." name becomes "upload", and the descriptions file's own name gets "upload" before it.
    for (const Case &c : cases) EXPECT_EQ(clean_name(c.given), c.kept) << c.given;
    EXPECT_EQ(clean_name(std::string(100, 'x')).size(), 64u);
}

TEST(Listing, ShowsOnlyPlainFilesWithTheirDescriptions) {
    char pattern[] = "/tmp/areas-XXXXXX";
    // mkdtemp makes a fresh, empty folder, so only the files put here are listed.
    std::string dir = mkdtemp(pattern);
    auto put = [&](const std::string &name, const std::string &text) { std::ofstream(dir + "/" + name) << text; };
    put("b.txt", "bee");
    put("A.ZIP", "zip");
    put(".secret", "x");
    put("FILES.BBS", "a.zip   An archive\nB.TXT Letters\n");
    // A file beginning with SQLite's header is not offered for download.
    put("board.db", std::string("SQLite format 3\0", 16) + "rest");
    put("linked", "two names");
    // A file with a second name is left out under both names.
    std::filesystem::create_hard_link(dir + "/linked", dir + "/linked2");
    std::filesystem::create_symlink("/etc/passwd", dir + "/passwd");
    std::filesystem::create_directory(dir + "/incoming");
    mkfifo((dir + "/pipe").c_str(), 0600);
    auto files = list_area(dir);
    // Of the ten entries only A.ZIP and b.txt are plain files: the dot file, FILES.BBS, the
    // database, both linked names, the symlink, the folder and the pipe are dropped.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "A.ZIP");
    // Descriptions match names without regard to case, and the spaces between are trimmed.
    EXPECT_EQ(files[0].description, "An archive");
    EXPECT_EQ(files[1].name, "b.txt");
    EXPECT_EQ(files[1].size, 3);
    // Search ignores case and looks in descriptions as well as names.
    EXPECT_EQ(search(files, "LETTER").size(), 1u);
    EXPECT_EQ(search(files, "zip").size(), 1u);
    EXPECT_EQ(find_file(files, "a.zip"), &files[0]);
    EXPECT_EQ(find_file(files, "passwd"), nullptr);
    // b.txt already exists, case aside, so ".1" is appended rather than overwriting it.
    EXPECT_EQ(unused_name(dir, "", "b.TXT"), "b.TXT.1");
    EXPECT_EQ(unused_name(dir, "", "new.txt"), "new.txt");
    std::filesystem::remove_all(dir);
}

}  // namespace
