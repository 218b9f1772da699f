// The box's command line, for a door and for a protocol program: what of
// the board each may see, writable where and only where it should be.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/doors.h"
#include "runtime/sandbox.h"

using namespace bbs;

namespace {

using Words = std::vector<std::string>;

// The (option, source, target) triples that bind something into the box.
struct Bind {
    // A bind as it stands on the box's command line: option, source path, and target inside the
    // box. The defaulted == lets whole vectors of them be compared with EXPECT_EQ.
    std::string option, source, target;
    bool operator==(const Bind &) const = default;
};

// Scans only up to the first "--", so the program's own arguments are never counted as binds. For
// each bind option it takes the next two words; the i + 2 < size bound keeps an option that lacks
// both operands from reading past the end.
std::vector<Bind> binds_of(const Words &w) {
    std::vector<Bind> out;
    for (size_t i = 0; i + 2 < w.size() && w[i] != "--"; ++i)
        if (w[i] == "--bind" || w[i] == "--ro-bind" || w[i] == "--bind-fd" || w[i] == "--ro-bind-fd")
            out.push_back({w[i], w[i + 1], w[i + 2]});
    return out;
}

// The program's command, i.e. the words after the first "--"; empty when there is no "--".
Words after_dashes(const Words &w) {
    auto it = std::find(w.begin(), w.end(), "--");
    return it == w.end() ? Words{} : Words(it + 1, w.end());
}

// board_binds holds only the binds whose source starts with the plan's board, in order, taken
// after take_folders has made them plain without staging.
struct BoxCase {
    const char *what;
    SandboxPlan plan;
    std::vector<Bind> board_binds;  // after take_folders, unstaged
    std::string cwd;
};

// A protocol program's plan: one board folder seen at /area. Upload and download differ only in
// may_write, which should give --bind or --ro-bind.
SandboxPlan area_plan(bool may_write) {
    SandboxPlan p;
    p.board = "/srv/bbs";
    p.folders.push_back({"/srv/bbs/files/up", "/area", may_write});
    p.cwd = "/area";
    p.argv = {"/usr/bin/rz", "-b"};
    return p;
}

TEST(Sandbox, EachPlanSeesOnlyItsFoldersOfTheBoardWritableOnlyWhereAllowed) {
    const BoxCase cases[] = {
        {"door with a writable folder and drop files",
         door_sandbox("/srv/bbs", "/srv/bbs/doors/game", {"save", "scores"}, "/srv/bbs/doorwork/line2",
                      {"/door/game", "-d", "/drop"}),
         {{"--ro-bind", "/srv/bbs/doors/game", "/door"},
          {"--bind", "/srv/bbs/doors/game/save", "/door/save"},
          {"--bind", "/srv/bbs/doors/game/scores", "/door/scores"},
          {"--ro-bind", "/srv/bbs/doorwork/line2", "/drop"}},
         "/door"},
        {"door with neither folder nor drop files", door_sandbox("/srv/bbs", "", {}, "", {"/usr/games/worm"}), {}, "/tmp"},
        {"upload program", area_plan(true), {{"--bind", "/srv/bbs/files/up", "/area"}}, "/area"},
        {"download program", area_plan(false), {{"--ro-bind", "/srv/bbs/files/up", "/area"}}, "/area"},
    };
    for (const BoxCase &c : cases) {
        SCOPED_TRACE(c.what);
        Words words = sandbox_arguments(c.plan);
        EXPECT_EQ(words.front(), kSandboxProgram);
        for (const char *must : {"--unshare-all", "--die-with-parent"})
            EXPECT_NE(std::find(words.begin(), words.end(), must), words.end()) << must;
        EXPECT_EQ(after_dashes(words), c.plan.argv);
        // Before the folders are taken, no path of the board is bound as
        // itself: the host alone resolves them.
        for (const Bind &b : binds_of(words)) EXPECT_NE(b.source.rfind(c.plan.board, 0), 0u) << b.source;
        // Unstaged, each "--bind-fd @path" becomes "--bind path" in place, so the board's own
        // paths now appear as sources and can be matched.
        take_folders(words, false);
        std::vector<Bind> board;
        for (const Bind &b : binds_of(words))
            if (b.source.rfind(c.plan.board, 0) == 0) board.push_back(b);
        EXPECT_EQ(board, c.board_binds);
        auto chdir = std::find(words.begin(), words.end(), "--chdir");
        ASSERT_NE(chdir, words.end());
        EXPECT_EQ(*(chdir + 1), c.cwd);
        // The system's folders are there, never writable.
        for (const Bind &b : binds_of(words)) {
            if (b.source.rfind(c.plan.board, 0) != 0) {
                EXPECT_EQ(b.option, "--ro-bind") << b.source;
            }
        }
    }
}

TEST(Sandbox, ABoardUnderTheSystemsFoldersIsHiddenBeforeItsFoldersAreBound) {
    for (const char *board : {"/usr/local/bbs", "/etc/bbs"}) {
        SCOPED_TRACE(board);
        Words w = sandbox_arguments(door_sandbox(board, std::string(board) + "/doors/x", {}, "", {"/door/x"}));
        // "--tmpfs /tmp" is always on the line too, so the search goes on to the --tmpfs whose
        // operand is the board.
        auto hide = std::find(w.begin(), w.end(), "--tmpfs");
        while (hide != w.end() && *(hide + 1) != board) hide = std::find(hide + 1, w.end(), "--tmpfs");
        ASSERT_NE(hide, w.end());
        auto bind = std::find(w.begin(), w.end(), "--ro-bind-fd");
        ASSERT_NE(bind, w.end());
        // Iterators follow word order, so this checks that the board is hidden earlier on the
        // command line than the first folder bind.
        EXPECT_LT(hide, bind);
    }
}

TEST(Sandbox, FoldersAreStagedInOrderAndTheProgramsOwnArgumentsAreLeftAlone) {
    // A caller's user-ID put into a door's command may look like a bind.
    Words w = sandbox_arguments(door_sandbox("/srv/bbs", "/srv/bbs/doors/g", {"save"}, "/srv/bbs/doorwork/line1",
                                             {"/door/g", "--bind-fd", "@/srv/bbs"}));
    Words plain = w;
    // Staged, the returned sources are in bind order and the words name stage_name(0), (1), (2) in
    // their place. For example, save is the second folder, so its bind reads from stage_name(1).
    EXPECT_EQ(take_folders(w, true), (Words{"/srv/bbs/doors/g", "/srv/bbs/doors/g/save", "/srv/bbs/doorwork/line1"}));
    std::vector<Bind> staged;
    for (const Bind &b : binds_of(w))
        if (b.source.rfind("/mnt/", 0) == 0) staged.push_back(b);
    EXPECT_EQ(staged, (std::vector<Bind>{{"--ro-bind", stage_name(0), "/door"},
                                          {"--bind", stage_name(1), "/door/save"},
                                          {"--ro-bind", stage_name(2), "/drop"}}));
    // take_folders stops at "--", so the door's own "--bind-fd @/srv/bbs" stays as written and
    // never becomes a bind of the board.
    EXPECT_EQ(after_dashes(w), (Words{"/door/g", "--bind-fd", "@/srv/bbs"}));
    // Built from the unchanged copy, because w was already rewritten. Its sources and stages are
    // c_str pointers into its own folders and stage_names.
    SandboxStage stage(plain, true);
    ASSERT_EQ(stage.sources.size(), 3u);
    EXPECT_STREQ(stage.sources[1], "/srv/bbs/doors/g/save");
    EXPECT_STREQ(stage.stages[2], stage_name(2).c_str());
}

}  // namespace
