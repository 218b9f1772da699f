/*
 * Checks that the setting table, its help text, its documentation and the defaults of
 * SettingValues agree. table_in_doc lifts the table out of docs/configuration.md. The first test
 * compares that table byte for byte with settings_doc_table(), the second looks for "  KEY=DEFAULT
 * (" of each setting_table() entry in the help text, and the third checks chosen fields of a
 * default-built SettingValues.
 */
#include "config/setting_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// The table of settings as docs/configuration.md shows it: from its header
// row to the first line that is not a row.
std::string table_in_doc(const std::string &path) {
    std::ifstream in(path);
    std::string line, table;
    bool inside = false;
    while (std::getline(in, line)) {
        // rfind at position 0 is a prefix test, so lines before the header row are skipped.
        if (!inside && line.rfind("| Setting | Default |", 0) != 0) continue;
        // Once inside, the first line not starting with '|' ends the table, and so does the end of
        // the file.
        if (inside && line.rfind("|", 0) != 0) break;
        inside = true;
        table += line + "\n";
    }
    return table;
}

TEST(SettingTable, DocumentationShowsEverySettingAsTheHostDoes) {
    std::string doc = table_in_doc(BBS_DOCS_DIR "/configuration.md");
    ASSERT_FALSE(doc.empty()) << "no table of settings in docs/configuration.md";
    EXPECT_EQ(doc, bbs::settings_doc_table())
        << "docs/configuration.md differs from the host's settings: put the output of `bbshost settings-doc` in "
           "place of its table";
}

TEST(SettingTable, HelpNamesEverySettingWithItsDefault) {
    std::string help = bbs::settings_help_text();
    for (const bbs::Setting &s : bbs::setting_table())
        EXPECT_NE(help.find("  " + std::string(s.key) + "=" + s.default_text + "  ("), std::string::npos) << s.key;
}

TEST(SettingTable, NewValuesHoldTheDefaultsOfTheTable) {
    bbs::SettingValues v;
    EXPECT_EQ(v.port, 2323);
    EXPECT_EQ(v.cleanup_minutes, 3 * 60);
    EXPECT_EQ(v.clock_mode, bbs::ClockMode::offset);
    EXPECT_FALSE(v.ssh_login_direct);
    EXPECT_EQ(v.room_command_character, '/');
    EXPECT_TRUE(v.channels.empty());  // line n is channel n
}

}  // namespace
