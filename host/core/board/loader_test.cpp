// The plug-in loader on the test driver: the order of the DLL= lines and
// of the module-order tool, a plug-in that is missing, options and line
// counts it refuses, and the module table it fills.
#include <gtest/gtest.h>

#include <cstdlib>

#include "callers.h"

using namespace bbs;
using namespace bbs::testing;

namespace {

// The DLL= lines name KRVTSTB before KRVTSTA, so B's modules take number 1 and A's number 2, and
// findmod finds a name with case ignored, or gives -1.
TEST(Loader, InitialisesPluginsInTheOrderOfTheirLines) {
    Bbs bbs(with_plugins({"KRVTSTB", "KRVTSTA"}));
    EXPECT_EQ(details(bbs, "TEST INIT"), (std::vector<std::string>{"KRVTSTB", "KRVTSTA"}));
    EXPECT_EQ(findmod("Test plug-in B"), 1);
    EXPECT_EQ(findmod("test plug-in a"), 2);
    EXPECT_EQ(findmod("nothing"), -1);
    ASSERT_EQ(loaded_modules().size(), 2u);
    EXPECT_EQ(loaded_modules()[0].status, "loaded");
}

// A missing plug-in is noted in loaded_modules(), in its line's place, and the plug-ins after it
// still load.
TEST(Loader, ReportsAndSkipsAPluginThatIsMissing) {
    Bbs bbs(with_plugins({"KRVNONE", "KRVTSTA"}));
    ASSERT_EQ(loaded_modules().size(), 2u);
    EXPECT_NE(loaded_modules()[0].status.find("not found"), std::string::npos);
    EXPECT_EQ(loaded_modules()[1].status, "loaded");
}

// The start is refused with one error that names the file, the option, the value and the plug-in's
// own range.
TEST(Loader, RefusesAnOptionOutsideTheRangeThePluginAllows) {
    BbsOptions o = with_plugins({"KRVTSTA"});
    o.options["krvtsta.mcv"][2] = "61";  // the file allows 0..3600, the plug-in 1..60
    o.start = false;
    Bbs bbs(o);
    EXPECT_FALSE(bbs.start());
    ASSERT_EQ(bbs.start_errors().size(), 1u);
    const std::string &e = bbs.start_errors()[0];
    for (const char *part : {"krvtsta.mcv:", "option 2", "61", "1..60"})
        EXPECT_NE(e.find(part), std::string::npos) << part << " in " << e;
}

// 257 is one line past the limit the start allows.
TEST(Loader, RefusesMoreThan256Lines) {
    BbsOptions o = with_plugins({});
    o.lines = 257;
    o.start = false;
    Bbs bbs(o);
    EXPECT_FALSE(bbs.start());
    ASSERT_FALSE(bbs.start_errors().empty());
    EXPECT_NE(bbs.start_errors()[0].find("256"), std::string::npos) << bbs.start_errors()[0];
}

TEST_F(Callers, TheModuleTableHoldsEachDescriptorByNumber) {
    ASSERT_EQ(findmod("Test plug-in A"), 1);
    EXPECT_STREQ(module[1]->name, "Test plug-in A");
    EXPECT_NE(module[1]->input_routine, nullptr);
    EXPECT_EQ(module[1]->status_routine, dfsthn);
}

// The board is built but not started, so the tool can change the order before the plug-ins load.
TEST(ModuleOrder, TheHostLoadsPluginsInTheOrderTheToolLeaves) {
    BbsOptions o = with_plugins({"KRVTSTA", "KRVTSTB"});
    o.start = false;
    Bbs bbs(o);
    std::string command = "cd '" + bbs.directory() + "' && '" + bin_dir() + "/KRVTOP' krvtstb > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(bbs.start());
    EXPECT_EQ(details(bbs, "TEST INIT"), (std::vector<std::string>{"KRVTSTB", "KRVTSTA"}));
    // B installed its check first and A second; check_chain reverses that, so A is called first
    // and the host last.
    EXPECT_EQ(check_chain(true), (std::vector<std::string>{"KRVTSTA", "KRVTSTB", "host"}));
}

}  // namespace
