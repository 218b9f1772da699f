// A board that callers use: both test plug-ins, in load order A then B, and
// two accounts, Alice (USER, "secret1") and Root (SYSOP, "secret2"). The
// fixture of the tests of the caller's road, wherever its code lives.
#ifndef BBS_TESTING_CALLERS_H
#define BBS_TESTING_CALLERS_H

#include <gtest/gtest.h>

#include "driver.h"

namespace bbs::testing {

class Callers : public ::testing::Test {
protected:
    Callers() : bbs(with_plugins({"KRVTSTA", "KRVTSTB"})) {
        bbs.add_user("Alice", "secret1", "USER");
        bbs.add_user("Root", "secret2", "SYSOP");
    }
    Bbs bbs;
};

}  // namespace bbs::testing

#endif
