#include "templates/copy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "templates/language.h"
#include "templates/scratch.h"
#include "templates/store.h"

namespace templates {
namespace {

using CopyTest = testing::ScratchTest;

std::string StoredBytes(const std::string& path) {
    const Entry* entry = Find(path);
    EXPECT_NE(entry, nullptr) << path;
    return entry ? std::string(entry->bytes) : std::string();
}

TEST_F(CopyTest, EntriesPresentAreWhatTheStarterWouldWriteOver) {
    EXPECT_EQ(TemplateEntriesPresent("go", Path()), std::vector<std::string>{});
    std::filesystem::create_directory(Path("src"));
    std::filesystem::create_symlink("nowhere", Path("Cargo.toml"));
    std::filesystem::create_directory(Path("other"));
    EXPECT_EQ(TemplateEntriesPresent("rs", Path()),
              (std::vector<std::string>{"Cargo.toml", "src"}));  // a dangling link counts
    CopyTemplate("py", Path());
    EXPECT_EQ(TemplateEntriesPresent("py", Path()),
              (std::vector<std::string>{"handler.py", "requirements.txt"}));
    EXPECT_EQ(TemplateEntriesPresent("go", Path()), std::vector<std::string>{});
}

TEST_F(CopyTest, GoRuntimeWrapperGivesExactlyItsFiveFiles) {
    CopySource("go", Path());
    EXPECT_EQ(Tree(),
              (std::vector<std::string>{"Dockerfile", "go.mod", "go.sum", "go.work", "main.go"}));
    EXPECT_EQ(Read("main.go"), StoredBytes("source/go/main.go.stub"));
}

TEST_F(CopyTest, PythonStarterHasAnEmptyRequirementsFile) {
    CopyTemplate("py", Path());
    EXPECT_EQ(Tree(), (std::vector<std::string>{"handler.py", "requirements.txt"}));
    EXPECT_EQ(std::filesystem::file_size(Path("requirements.txt")), 0u);
    EXPECT_EQ(Read("handler.py"), StoredBytes("template/py/handler.py.stub"));
}

TEST_F(CopyTest, RustStarterIntoAnEmptyFolderWritesNestedFiles) {
    CopyTemplate("rs", Path());
    EXPECT_EQ(Tree(), (std::vector<std::string>{"Cargo.toml", "src/", "src/lib.rs"}));
    EXPECT_EQ(Mode("src"), 0755u);
}

TEST_F(CopyTest, RustStarterStopsAtAnExistingSrcFolder) {
    MakeFolder("src");
    CopyTemplate("rs", Path());
    EXPECT_EQ(Tree(), (std::vector<std::string>{"Cargo.toml", "src/"}));
    EXPECT_EQ(copyEmbed("template/rs", Path()), std::errc::file_exists);
}

TEST_F(CopyTest, ExistingFilesAreTruncatedAndOverwritten) {
    const std::string longer(10000, '#');
    Write("go.mod", longer);
    ::chmod(Path("go.mod").c_str(), 0600);
    CopyTemplate("go", Path());
    EXPECT_EQ(Read("go.mod"), StoredBytes("template/go/go.mod.stub"));
    EXPECT_EQ(Mode("go.mod"), 0600u);  // only a new file takes the store's mode
}

TEST_F(CopyTest, NewFilesTakeMode0660LessTheUmask) {
    CopyTemplate("js", Path());
    EXPECT_EQ(Mode("handler.js"), 0640u);  // the fixture's umask is 022
    ::umask(0);
    CopyTemplate("js", Path("again"));  // no parents are made: nothing happens
    EXPECT_FALSE(std::filesystem::exists(Path("again")));
    MakeFolder("again");
    CopyTemplate("js", Path("again"));
    EXPECT_EQ(Mode("again/handler.js"), 0660u);
}

TEST_F(CopyTest, AMissingTargetOrLanguageCopiesNothingSilently) {
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    CopyTemplate("zz", Path());
    CopySource("", Path());
    CopySource("go", Path("missing"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(Tree().empty());
    EXPECT_EQ(copyEmbed("template/zz", Path()), std::errc::no_such_file_or_directory);
    EXPECT_EQ(copyEmbed("source/go", Path("missing")), std::errc::no_such_file_or_directory);
}

TEST_F(CopyTest, ATargetPathWithATrailingSlashIsTheSameFolder) {
    CopyTemplate("rb", Path() + "/");
    EXPECT_EQ(Tree(), (std::vector<std::string>{"Gemfile", "handler.rb"}));
}

// Every stored file of both trees of every language comes out whole and without ".stub".
TEST_F(CopyTest, EveryLanguageCopiesEveryStoredFileVerbatim) {
    for (const std::string_view tree : {"source", "template"}) {
        for (const std::string_view code : kLanguages) {
            const std::string root = std::string(tree) + "/" + std::string(code);
            const std::string target = std::string(tree) + "-" + std::string(code);
            MakeFolder(target);
            ASSERT_FALSE(copyEmbed(root, Path(target))) << root;
            std::size_t files = 0;
            Walk(root, [&](const Entry& entry) -> std::error_code {
                if (entry.kind != EntryKind::File) return {};
                std::string name(entry.path.substr(root.size() + 1));
                EXPECT_TRUE(name.ends_with(".stub")) << entry.path;
                name.resize(name.size() - std::string_view(".stub").size());
                EXPECT_EQ(Read(target + "/" + name), entry.bytes) << entry.path;
                ++files;
                return {};
            });
            EXPECT_GT(files, 0u) << root;
            for (const std::string& written : Tree(target)) {
                EXPECT_FALSE(written.ends_with(".stub")) << target << "/" << written;
            }
        }
    }
}

// A cloned repository can carry a link where a template file goes: the link's target, anywhere
// on the machine, must not be overwritten.
TEST_F(CopyTest, NeverWritesThroughASymbolicLinkAndSaysWhere) {
    Write("outside", "precious");
    MakeFolder("fx");
    ASSERT_EQ(::symlink(Path("outside").c_str(), Path("fx/handler.py").c_str()), 0);
    const auto failure = CopyTemplate("py", Path("fx"));
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->path, Path("fx/handler.py"));
    EXPECT_EQ(DescribeFailure(*failure),
              "📄 Unable to write " + Path("fx/handler.py") + " (it is a symbolic link)");
    EXPECT_EQ(Read("outside"), "precious");
}

TEST_F(CopyTest, WriteFailuresAreReturnedNameClashesAreNot) {
    EXPECT_EQ(CopyTemplate("py", Path()), std::nullopt);
    MakeFolder("clash/src");
    EXPECT_EQ(CopyTemplate("rs", Path("clash")), std::nullopt);  // stops quietly at src/
    EXPECT_EQ(CopyTemplate("zz", Path()), std::nullopt);         // no such language folder
    MakeFolder("readonly");
    ASSERT_EQ(::chmod(Path("readonly").c_str(), 0555), 0);
    if (::geteuid() != 0) {  // root writes anyway
        const auto failure = CopyTemplate("go", Path("readonly"));
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->error, std::errc::permission_denied);
    }
    const auto missing = CopySource("go", Path("missing"));
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->error, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace templates
