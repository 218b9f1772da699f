// The audit trail on a disk that fills: the console is told once, and the
// entries the file refused are written, in order, once it takes them again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "driver.h"
#include "runtime/audit.h"

using namespace bbs;
using namespace bbs::testing;

namespace {

TEST(Audit, EntriesAFullDiskRefusedAreWrittenWhenItTakesThemAgain) {
    Bbs bbs(BbsOptions{});
    std::string file = bbs.directory() + "/AUDIT.TXT";
    std::remove(file.c_str());
    ASSERT_EQ(symlink("/dev/full", file.c_str()), 0);
    write_audit("FIRST", "one");
    write_audit("SECOND", "two");
    std::vector<std::string> alarms = details(bbs, "AUDIT.TXT NOT WRITTEN");
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_NE(alarms[0].find("No space left on device"), std::string::npos) << alarms[0];
    ASSERT_EQ(unlink(file.c_str()), 0);
    write_audit("THIRD", "three");
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    std::string all = text.str();
    size_t first = all.find("FIRST"), second = all.find("SECOND"), third = all.find("THIRD");
    ASSERT_NE(third, std::string::npos) << all;
    EXPECT_LT(first, second) << all;
    EXPECT_LT(second, third) << all;
    EXPECT_EQ(all.find("FIRST", first + 1), std::string::npos) << all;
}

}  // namespace
