/*
 * Runs CopyFunction on real folders and compares what lands under "function/" in the build folder
 * with what stood in the source. Each test fills "fx" below the fixture's fresh root, copies it,
 * then reads back the tree, contents, link targets or modes. The fixture sets the umask to 022
 * first, which the mode checks count on. The last tests turn to failures: nothing is printed, and
 * the result tells which entry stopped the copy and why.
 */
#include "templates/function_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "templates/scratch.h"

namespace templates {
namespace {

namespace fs = std::filesystem;

using FunctionCopyTest = testing::ScratchTest;

TEST_F(FunctionCopyTest, CopiesEverythingIncludingHiddenEntries) {
    Write("fx/handler.py", "def handle(event, context): pass\n");
    // The length is given because a string built from the pointer alone would end at the leading
    // zero byte and be empty. The 8 bytes are the zero, the six letters and 0xFF.
    Write("fx/.vxfunction", std::string("\0sealed\xff", 8));
    Write("fx/.git/HEAD", "ref: refs/heads/main\n");
    Write("fx/node_modules/a/index.js", "module.exports = 1;\n");
    MakeFolder("fx/empty");
    MakeFolder("build");
    CopyFunction(Path("fx"), Path("build"));
    EXPECT_EQ(Tree("build"),
              (std::vector<std::string>{
                  "function/", "function/.git/", "function/.git/HEAD", "function/.vxfunction",
                  "function/empty/", "function/handler.py", "function/node_modules/",
                  "function/node_modules/a/", "function/node_modules/a/index.js"}));
    EXPECT_EQ(Read("build/function/.vxfunction"), std::string("\0sealed\xff", 8));
    EXPECT_EQ(Read("build/function/handler.py"), "def handle(event, context): pass\n");
    EXPECT_EQ(Mode("build/function"), 0755u);
}

TEST_F(FunctionCopyTest, RecreatesSymbolicLinksWithoutFollowingThem) {
    Write("fx/real.txt", "real");
    Write("outside/secret.txt", "secret");
    MakeFolder("fx/src");
    fs::create_symlink("real.txt", Path("fx/relative"));
    fs::create_symlink("does-not-exist", Path("fx/dangling"));
    fs::create_directory_symlink(Path("outside"), Path("fx/src/linked-folder"));
    MakeFolder("build");
    CopyFunction(Path("fx"), Path("build"));
    for (const char* link : {"relative", "dangling", "src/linked-folder"}) {
        EXPECT_TRUE(fs::is_symlink(Path("build/function/") + link)) << link;
    }
    EXPECT_EQ(fs::read_symlink(Path("build/function/relative")), "real.txt");
    EXPECT_EQ(fs::read_symlink(Path("build/function/dangling")), "does-not-exist");
    EXPECT_EQ(fs::read_symlink(Path("build/function/src/linked-folder")), Path("outside"));
    // Read follows the link, which is relative to the folder it stands in, so this reaches the
    // copied real.txt and not the source's.
    EXPECT_EQ(Read("build/function/relative"), "real");
}

TEST_F(FunctionCopyTest, KeepsPermissionBitsOfFilesAndFolders) {
    struct ModeCase {
        const char* path;
        mode_t mode;
    };
    // 0666 is the telling mode: under the umask of 022 a file merely created with it ends as 0644.
    const ModeCase cases[] = {
        {"fx/run.sh", 0755},  {"fx/private", 0600}, {"fx/shared", 0666},
        {"fx/ro/data", 0444}, {"fx/odd", 0751},
    };
    for (const ModeCase& c : cases) Write(c.path, c.path);
    for (const ModeCase& c : cases) ASSERT_EQ(::chmod(Path(c.path).c_str(), c.mode), 0);
    ASSERT_EQ(::chmod(Path("fx/ro").c_str(), 0555), 0);  // filled although it is read-only
    MakeFolder("build");
    CopyFunction(Path("fx"), Path("build"));
    for (const ModeCase& c : cases) {
        // substr(3) drops "fx/", so fx/ro/data is looked up as build/function/ro/data.
        const std::string copy = "build/function/" + std::string(c.path).substr(3);
        EXPECT_EQ(Mode(copy), c.mode) << c.path;
        EXPECT_EQ(Read(copy), c.path);
    }
    EXPECT_EQ(Mode("build/function/ro"), 0555u);
}

TEST_F(FunctionCopyTest, LeavesOutPipesAndDoesNotBlockOnThem) {
    Write("fx/handler.go");
    // Opening a pipe for reading normally waits for a writer, and none comes here: a copy that
    // opened it that way would hang the test.
    ASSERT_EQ(::mkfifo(Path("fx/pipe").c_str(), 0644), 0);
    MakeFolder("build");
    CopyFunction(Path("fx"), Path("build"));
    EXPECT_EQ(Tree("build"), (std::vector<std::string>{"function/", "function/handler.go"}));
}

TEST_F(FunctionCopyTest, ABuildDirectoryInsideTheFunctionIsNotCopiedIntoItself) {
    Write("fx/handler.rb");
    MakeFolder("fx/tmp/vx/abc");
    CopyFunction(Path("fx"), Path("fx/tmp/vx/abc"));
    // The walk meets its own destination. abc is copied as an empty folder, without the function/
    // being filled inside it; otherwise each level would hold another copy.
    EXPECT_EQ(Tree("fx/tmp/vx/abc"),
              (std::vector<std::string>{"function/", "function/handler.rb", "function/tmp/",
                                        "function/tmp/vx/", "function/tmp/vx/abc/"}));
}

TEST_F(FunctionCopyTest, FailuresAreSilent) {
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    CopyFunction(Path("missing"), Path("build"));  // neither folder exists
    MakeFolder("build");
    CopyFunction(Path("missing"), Path("build"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The second call made function/ before the missing source stopped it.
    EXPECT_EQ(Tree("build"), (std::vector<std::string>{"function/"}));
}

// A build must not go on from a partial copy: the image would lack the user's files.
TEST_F(FunctionCopyTest, TheFirstEntryThatCannotBeCopiedIsReturned) {
    Write("fx/handler.go");
    Write("fx/lib/util.go");
    MakeFolder("build/function");
    Write("build/function/lib");  // a file where the copy needs a folder
    const auto failure = CopyFunction(Path("fx"), Path("build"));
    ASSERT_TRUE(failure.has_value());
    // The path reported is the one in the build, not the source entry's.
    EXPECT_EQ(failure->path, Path("build/function/lib"));
    EXPECT_EQ(failure->error, std::errc::file_exists);

    MakeFolder("again/function");
    Write("elsewhere", "kept");
    ASSERT_EQ(::symlink(Path("elsewhere").c_str(), Path("again/function/handler.go").c_str()), 0);
    const auto link = CopyFunction(Path("fx"), Path("again"));
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->error, std::errc::too_many_symbolic_link_levels);
    // Writing through the link would have replaced this text with the "x" of handler.go.
    EXPECT_EQ(Read("elsewhere"), "kept");

    MakeFolder("clean");
    // The same source copies whole into an empty build, so both failures above came from what
    // already stood in the destination.
    EXPECT_EQ(CopyFunction(Path("fx"), Path("clean")), std::nullopt);
}

}  // namespace
}  // namespace templates
