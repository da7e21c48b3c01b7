#include "templates/folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "templates/scratch.h"

namespace templates {
namespace {

namespace fs = std::filesystem;

using FolderTest = testing::ScratchTest;

TEST_F(FolderTest, CreateFolderMakesOneFolderWithMode0755) {
    ::umask(0);
    CreateFolder(Path("fx"));
    EXPECT_TRUE(fs::is_directory(Path("fx")));
    EXPECT_EQ(Mode("fx"), 0755u);
}

TEST_F(FolderTest, CreateFolderStopsWhenTheFolderCannotBeMade) {
    MakeFolder("exists");
    for (const char* path : {"exists", "missing/child"}) {
        const testing::Stop stop = testing::ExpectStop([&] { CreateFolder(Path(path)); });
        EXPECT_EQ(stop.status, 1) << path;
        EXPECT_EQ(stop.error_output, "📁 Failed to create folder\n") << path;
    }
    EXPECT_FALSE(fs::exists(Path("missing")));
}

TEST_F(FolderTest, RemoveTakesAWholeTreeEvenWithReadOnlyFolders) {
    Write("build/function/ro/data", "x");
    Write("build/Dockerfile", "FROM scratch\n");
    ::chmod(Path("build/function/ro").c_str(), 0555);
    ::chmod(Path("build/function").c_str(), 0500);
    Remove(Path("build"));
    EXPECT_FALSE(fs::exists(Path("build")));
}

TEST_F(FolderTest, RemoveDeletesLinksNotWhatTheyPointTo) {
    Write("keep/file", "kept");
    Write("build/x");
    fs::create_directory_symlink(Path("keep"), Path("build/link"));
    Remove(Path("build"));
    EXPECT_FALSE(fs::exists(Path("build")));
    EXPECT_EQ(Read("keep/file"), "kept");
}

TEST_F(FolderTest, RemoveOfAMissingPathIsSilent) {
    ::testing::internal::CaptureStderr();
    Remove(Path("missing"));
    Remove("");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(FolderTest, WorkingFolderIsTheCurrentOneAndEmptyOnceItIsGone) {
    const fs::path before = fs::current_path();
    MakeFolder("here");
    ASSERT_EQ(::chdir(Path("here").c_str()), 0);
    EXPECT_EQ(WorkingFolder(), fs::canonical(Path("here")).string());
    ::rmdir(Path("here").c_str());
    EXPECT_EQ(WorkingFolder(), "");
    fs::current_path(before);
}

}  // namespace
}  // namespace templates
