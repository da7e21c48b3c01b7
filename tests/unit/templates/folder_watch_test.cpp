#include "templates/folder_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // What the events waiting within a short while amount to. The kernel queues them as the
    // change is made, so they are there when it returns: the wait is only a bound.
    static Seen Read(FolderWatch& watch) {
        pollfd fd = {watch.Fd(), POLLIN, 0};
        if (poll(&fd, 1, 200) <= 0) return Seen::Nothing;
        return watch.ReadEvents();
    }
    static bool Relevant(FolderWatch& watch) { return Read(watch) == Seen::Change; }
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

// A folder moved within the tree is watched under its new name.
TEST_F(FolderWatchTest, AFolderMovedInsideIsFollowedUnderItsNewName) {
    Write("fn/lib/util.py", "v1");
    MakeFolder("fn/.git");
    FolderWatch watch(Path("fn"));
    fs::rename(Path("fn/lib"), Path("fn/src"));
    EXPECT_TRUE(Relevant(watch));
    Write("fn/src/util.py", "v2");
    EXPECT_TRUE(Relevant(watch));
    MakeFolder("fn/src/deeper");
    EXPECT_TRUE(Relevant(watch));
    Write("fn/src/deeper/x.py", "v1");
    EXPECT_TRUE(Relevant(watch));
    // Into noise: what happens there no longer counts.
    fs::rename(Path("fn/src"), Path("fn/.git/src"));
    Read(watch);
    Write("fn/.git/src/util.py", "v3");
    EXPECT_EQ(Read(watch), Seen::Nothing);
}

TEST_F(FolderWatchTest, TheFolderMovedAwayOrDeletedEndsTheWatch) {
    const struct {
        const char* name;
        void (*change)(const std::string& root);
    } cases[] = {
        {"renamed", [](const std::string& root) { fs::rename(root + "/a/fn", root + "/a/fn2"); }},
        {"moved elsewhere",
         [](const std::string& root) { fs::rename(root + "/a/fn", root + "/b"); }},
        {"a parent renamed", [](const std::string& root) { fs::rename(root + "/a", root + "/c"); }},
        {"deleted", [](const std::string& root) { fs::remove_all(root + "/a/fn"); }},
        {"replaced by another",
         [](const std::string& root) {
             fs::rename(root + "/a/fn", root + "/old");
             fs::create_directories(root + "/a/fn");
         }},
    };
    for (const auto& c : cases) {
        fs::remove_all(Path("a"));
        fs::remove_all(Path("b"));
        fs::remove_all(Path("c"));
        fs::remove_all(Path("old"));
        Write("a/fn/handler.py", "v1");
        Write("a/fn/lib/util.py", "v1");
        FolderWatch watch(Path("a/fn"));
        EXPECT_TRUE(watch.StillThere()) << c.name;
        c.change(Path());
        EXPECT_EQ(Read(watch), Seen::FolderGone) << c.name;
        EXPECT_FALSE(watch.StillThere()) << c.name;
    }
}

TEST_F(FolderWatchTest, MovedAwayAndBackIsStillTheSameFolder) {
    Write("a/fn/handler.py", "v1");
    FolderWatch watch(Path("a/fn"));
    fs::rename(Path("a"), Path("c"));
    fs::rename(Path("c"), Path("a"));
    EXPECT_NE(Read(watch), Seen::FolderGone);
    EXPECT_TRUE(watch.StillThere());
    Write("a/fn/handler.py", "v2");
    EXPECT_TRUE(Relevant(watch));
}

// A folder nested 1,500 deep, with a name long enough that its path is far past PATH_MAX:
// every level is watched, and the cost grows with the folders, not with their depth squared
// (that took 170 MB and half a second of CPU before, and missed every level past PATH_MAX).
TEST_F(FolderWatchTest, ADeepFolderCostsInProportionToItsFolders) {
    constexpr int kDepth = 1500;
    const std::string name(40, 'd');
    MakeFolder("fn");
    int fd = open(Path("fn").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < kDepth; ++i) {
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0) << i;
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
    }
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    {
        FolderWatch watch(Path("fn"));
        getrusage(RUSAGE_SELF, &after);
        EXPECT_EQ(watch.Folders(), static_cast<size_t>(kDepth + 1));
        // An edit at the bottom is seen, and a folder made there is watched.
        ASSERT_EQ(mkdirat(fd, "new", 0755), 0);
        EXPECT_TRUE(Relevant(watch));
        EXPECT_EQ(watch.Folders(), static_cast<size_t>(kDepth + 2));
        const int file = openat(fd, "new/handler.py", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        close(file);
        EXPECT_TRUE(Relevant(watch));
    }
    // Removed from the bottom up through "..": its path is too long for path-based removal.
    ASSERT_EQ(unlinkat(fd, "new/handler.py", 0), 0);
    ASSERT_EQ(unlinkat(fd, "new", AT_REMOVEDIR), 0);
    for (int i = 0; i < kDepth; ++i) {
        const int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = parent;
        ASSERT_EQ(unlinkat(fd, name.c_str(), AT_REMOVEDIR), 0) << i;
    }
    close(fd);
    const auto seconds = [](const rusage& usage) {
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    // Generous bounds: a few milliseconds and about a megabyte are what it takes.
    EXPECT_LT(seconds(after) - seconds(before), 2.0);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);  // in kilobytes
}

TEST_F(FolderWatchTest, AFolderThatCannotBeWatchedEndsTheProcess) {
    const testing::Stop stop = testing::ExpectStop([&] { FolderWatch watch(Path("missing")); });
    EXPECT_EQ(stop.status, 1);
    EXPECT_EQ(stop.error_output, "👀 Unable to watch the function folder\n");
}

}  // namespace
}  // namespace templates
