#include "templates/build_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "templates/scratch.h"

namespace templates {
namespace {

namespace fs = std::filesystem;

class BuildDirTest : public testing::ScratchTest {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        tmpdir_.emplace("TMPDIR", Path("tmp"));
        MakeFolder("tmp");
    }
    void TearDown() override {
        tmpdir_.reset();
        ScratchTest::TearDown();
    }

    void ExpectNoBuildDir() {
        const testing::Stop stop = testing::ExpectStop([] { GetTempDir(); });
        EXPECT_EQ(stop.status, 1);
        EXPECT_EQ(stop.error_output, "📁 Failed to create a build directory\n");
    }

  private:
    std::optional<testing::ScopedEnv> tmpdir_;
};

TEST_F(BuildDirTest, TwoBuildsGetTwoFoldersInOnePrivateVxFolder) {
    const std::string first = GetTempDir();
    const std::string second = GetTempDir();
    EXPECT_NE(first, second);
    EXPECT_EQ(fs::path(first).parent_path(), fs::path(Path("tmp/vx")));
    EXPECT_EQ(fs::path(second).parent_path(), fs::path(Path("tmp/vx")));
    EXPECT_TRUE(fs::is_directory(first));
    EXPECT_TRUE(fs::is_directory(second));
    EXPECT_TRUE(fs::is_empty(first));
    EXPECT_EQ(Mode("tmp/vx"), 0700u);
}

TEST_F(BuildDirTest, AnUnsetOrEmptyTmpdirMeansSlashTmp) {
    {
        testing::ScopedEnv tmpdir("TMPDIR", "");
        EXPECT_EQ(TempDirectory(), "/tmp");
        ::unsetenv("TMPDIR");
        EXPECT_EQ(TempDirectory(), "/tmp");
    }
    testing::ScopedEnv tmpdir("TMPDIR", "/var/tmp/");
    EXPECT_EQ(TempDirectory(), "/var/tmp/");
}

TEST_F(BuildDirTest, ATrailingSlashInTmpdirIsTolerated) {
    testing::ScopedEnv tmpdir("TMPDIR", Path("tmp") + "/");
    EXPECT_EQ(fs::path(GetTempDir()).parent_path(), fs::path(Path("tmp/vx")));
}

TEST_F(BuildDirTest, AnOpenVxFolderOfOursIsClosedAgain) {
    MakeFolder("tmp/vx");
    ::chmod(Path("tmp/vx").c_str(), 0777);
    GetTempDir();
    EXPECT_EQ(Mode("tmp/vx"), 0700u);
}

TEST_F(BuildDirTest, StopsRatherThanReturningNoPath) {
    {
        testing::ScopedEnv tmpdir("TMPDIR", Path("missing"));
        ExpectNoBuildDir();
    }
    Write("tmp/vx", "a file, not a folder");
    ExpectNoBuildDir();
}

TEST_F(BuildDirTest, RefusesAVxLinkThatPointsElsewhere) {
    MakeFolder("elsewhere");
    fs::create_directory_symlink(Path("elsewhere"), Path("tmp/vx"));
    ExpectNoBuildDir();
    EXPECT_TRUE(fs::is_empty(Path("elsewhere")));
}

TEST_F(BuildDirTest, RefusesAVxFolderOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
    MakeFolder("tmp/vx");
    ASSERT_EQ(::chown(Path("tmp/vx").c_str(), 65534, 65534), 0);
    ExpectNoBuildDir();
    EXPECT_TRUE(fs::is_empty(Path("tmp/vx")));
}

}  // namespace
}  // namespace templates
