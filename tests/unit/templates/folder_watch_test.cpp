#include "templates/folder_watch.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <filesystem>
#include <string>

#include "templates/scratch.h"

namespace templates {
namespace {

namespace fs = std::filesystem;

TEST(IsRelevantChange, LeavesOutTheRecordVersionControlAndEditorNoise) {
    const struct {
        const char* path;
        bool relevant;
    } cases[] = {
        {"handler.py", true},
        {"src/lib/util.go", true},
        {"answer.txt", true},
        {"Dockerfile", true},
        {".env", true},
        {"#notes", true},
        {"tilde~name", true},
        {".vxfunction", false},
        {".vxfunction.tmp", false},
        {".git", false},
        {".git/index", false},
        {".git/objects/ab/cdef", false},
        {"sub/.git/HEAD", false},
        {".handler.py.swp", false},
        {"src/.util.go.swo", false},
        {".handler.py.swx", false},
        {"4913", false},
        {"src/4913", false},
        {"handler.py~", false},
        {".#handler.py", false},
        {"#handler.py#", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsRelevantChange(c.path), c.relevant) << c.path;
}

class FolderWatchTest : public testing::ScratchTest {
  protected:
    // Whether events wait within a short while, and whether any of them is relevant.
    static bool Relevant(FolderWatch& watch) {
        pollfd fd = {watch.Fd(), POLLIN, 0};
        if (poll(&fd, 1, 200) <= 0) return false;
        return watch.ReadEvents();
    }
};

TEST_F(FolderWatchTest, SeesEditsBelowEveryFolderAndNotTheNoise) {
    Write("fn/handler.py", "v1");
    Write("fn/lib/util.py", "v1");
    Write("fn/.git/HEAD", "ref");
    FolderWatch watch(Path("fn"));

    Write("fn/handler.py", "v2");
    EXPECT_TRUE(Relevant(watch));
    Write("fn/lib/util.py", "v2");
    EXPECT_TRUE(Relevant(watch));

    Write("fn/.handler.py.swp", "swap");
    Write("fn/handler.py~", "backup");
    Write("fn/.vxfunction.tmp", "sealed");
    fs::rename(Path("fn/.vxfunction.tmp"), Path("fn/.vxfunction"));
    Write("fn/.git/index", "git");
    Write("fn/lib/4913", "");
    fs::remove(Path("fn/lib/4913"));
    EXPECT_FALSE(Relevant(watch));

    // A folder made while watching is watched as well.
    MakeFolder("fn/new");
    EXPECT_TRUE(Relevant(watch));
    Write("fn/new/file.py", "x");
    EXPECT_TRUE(Relevant(watch));
    fs::remove(Path("fn/handler.py"));
    EXPECT_TRUE(Relevant(watch));
}

TEST_F(FolderWatchTest, AFolderThatCannotBeWatchedEndsTheProcess) {
    const testing::Stop stop = testing::ExpectStop([&] { FolderWatch watch(Path("missing")); });
    EXPECT_EQ(stop.status, 1);
    EXPECT_EQ(stop.error_output, "👀 Unable to watch the function folder\n");
}

}  // namespace
}  // namespace templates
