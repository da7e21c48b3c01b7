#include "templates/build_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "templates/scratch.h"

namespace templates {
namespace {

namespace fs = std::filesystem;

class BuildFolderTest : public testing::ScratchTest {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        tmpdir_.emplace("TMPDIR", Path("tmp"));
        MakeFolder("tmp/vx");
        fs::permissions(Path("tmp/vx"), fs::perms::owner_all);
    }
    void TearDown() override {
        for (const int fd : held_) ::close(fd);
        tmpdir_.reset();
        ScratchTest::TearDown();
    }

    // A build folder as an ended run leaves it: its files, and its lock file held by nobody.
    void LeaveFolder(const std::string& name) {
        Write("tmp/vx/" + name + "/function/handler.go", "package function\n");
        Write("tmp/vx/" + name + ".lock", "");
    }
    // The lock of `name` held, as by a run still in progress (flock is per open file).
    void Hold(const std::string& name) {
        const int fd = ::open(Path("tmp/vx/" + name + ".lock").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        held_.push_back(fd);
    }
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Path("tmp/vx"))) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::optional<testing::ScopedEnv> tmpdir_;
    std::vector<int> held_;
};

TEST_F(BuildFolderTest, SweepRemovesOnlyFoldersWhoseLockNobodyHolds) {
    LeaveFolder("ended1");
    LeaveFolder("ended2");
    LeaveFolder("inuse1");
    Hold("inuse1");
    // Without a lock nothing proves the folder abandoned: an earlier version's run may own it.
    Write("tmp/vx/nolock/Dockerfile", "FROM scratch\n");
    // A lock that is a link, or a lock whose folder is a link, never leads out of the folder.
    Write("elsewhere/keep/file", "x");
    fs::create_symlink(Path("elsewhere/keep"), Path("tmp/vx/linked"));
    Write("tmp/vx/linked.lock", "");
    fs::create_symlink(Path("elsewhere/keep/file"), Path("tmp/vx/other.lock"));
    MakeFolder("tmp/vx/other");

    SweepAbandoned();

    EXPECT_EQ(Entries(), (std::vector<std::string>{"inuse1", "inuse1.lock", "linked", "nolock",
                                                   "other", "other.lock"}));
    EXPECT_EQ(Read("elsewhere/keep/file"), "x");
    EXPECT_EQ(Read("tmp/vx/inuse1/function/handler.go"), "package function\n");
}

TEST_F(BuildFolderTest, AFolderIsLockedWhileItLivesAndGoesWithItsLock) {
    std::string path;
    {
        BuildFolder folder;
        path = folder.Path();
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(Path("tmp/vx")));
        const std::string name = fs::path(path).filename().string();
        EXPECT_EQ(Entries(), (std::vector<std::string>{name, name + ".lock"}));
        // Another run's sweep (here a second folder's) leaves it alone.
        BuildFolder second;
        EXPECT_TRUE(fs::is_directory(path));
        EXPECT_EQ(Entries().size(), 4u);
    }
    EXPECT_EQ(Entries(), std::vector<std::string>{});
}

TEST_F(BuildFolderTest, RemoveIsAtOnceAndOnlyOnce) {
    BuildFolder folder;
    const std::string path = folder.Path();
    Write(fs::relative(path, Path()).string() + "/Dockerfile", "FROM scratch\n");
    folder.Remove();
    EXPECT_EQ(Entries(), std::vector<std::string>{});
    EXPECT_TRUE(folder.Path().empty());
    folder.Remove();
}

TEST_F(BuildFolderTest, ANewFolderSweepsWhatAnEndedRunLeft) {
    LeaveFolder("ended");
    BuildFolder folder;
    const std::string name = fs::path(folder.Path()).filename().string();
    EXPECT_EQ(Entries(), (std::vector<std::string>{name, name + ".lock"}));
}

}  // namespace
}  // namespace templates
