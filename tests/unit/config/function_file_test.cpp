/*
 * Tests saving, loading and deleting the sealed .vxfunction file, and the file replacement beneath
 * it. Each test works through relative names in a folder the fixture makes current, so the tests
 * of one process cannot run in parallel threads. Failures of Load are compared by the exact text
 * it leaves on stderr.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "config/file_io.h"
#include "config/function_config.h"
#include "config/seal.h"
#include "console/exit.h"
#include "settings/settings.h"

namespace {

namespace fs = std::filesystem;

// Runs each test in a fresh folder, as a function command runs in the function's folder.
class FunctionFile : public testing::Test {
  protected:
    // Process id and test name together make the folder's name, so neither parallel processes nor
    // other tests share it.
    void SetUp() override {
        old_ = fs::current_path();
        dir_ = fs::temp_directory_path() /
               ("vx-fn-" + std::to_string(getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        fs::current_path(dir_);
    }
    void TearDown() override {
        // Must come before the removal, which would otherwise delete the current folder.
        fs::current_path(old_);
        fs::remove_all(dir_);
    }

    // The message the process ends with, or "" when Load returns.
    static std::string LoadMessage(config::FunctionConfig& c) {
        // Ended on both paths below; the text is dropped when Load returns normally.
        testing::internal::CaptureStderr();
        try {
            c.Load();
        } catch (const console::ExitRequest& e) {
            EXPECT_EQ(e.status, 1);
            return testing::internal::GetCapturedStderr();
        }
        testing::internal::GetCapturedStderr();
        return "";
    }

    fs::path old_, dir_;
};

TEST_F(FunctionFile, SaveWritesMode0660AndLoadReadsItBack) {
    config::FunctionConfig c;
    c.ID = "65f1c0ffee0123456789abcd";
    c.Name = "hello";
    c.Capabilities.Timeout = 30;
    c.Save();
    struct stat st;
    ASSERT_EQ(stat(".vxfunction", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);

    // A second record, so the values checked can only have come from the file.
    config::FunctionConfig back;
    EXPECT_EQ(LoadMessage(back), "");
    EXPECT_EQ(back.Name, "hello");
    EXPECT_EQ(back.Capabilities.Timeout, 30);
}

TEST_F(FunctionFile, LoadFailuresEndWithTheirMessageAndKeepTheFile) {
    config::FunctionConfig c;
    EXPECT_EQ(LoadMessage(c), "🔎 No function file was found!\n");

    // A record sealed under the global passphrase must be refused and left byte for byte as it
    // was.
    const auto global =
        config::EncryptData("name: x\n", settings::Get(settings::Key::GlobalPassphrase));
    ASSERT_TRUE(config::ReplaceFile(".vxfunction", *global, 0660));
    EXPECT_EQ(LoadMessage(c), "📝 Unable to read content of config!\n");
    EXPECT_EQ(config::ReadWholeFile(".vxfunction"), *global);

    // Opens with the right passphrase but fails in decoding, since capabilities must be a mapping.
    const auto bad =
        config::EncryptData("capabilities: 5\n", settings::Get(settings::Key::FunctionPassphrase));
    ASSERT_TRUE(config::ReplaceFile(".vxfunction", *bad, 0660));
    EXPECT_EQ(LoadMessage(c), "📝 Unable to read content of config!\n");

    // Mode 0 does not stop root from reading, so root skips this.
    if (geteuid() != 0) {
        chmod(".vxfunction", 0);
        EXPECT_EQ(LoadMessage(c), "💥 Failed to open function config!\n");
    }
}

TEST_F(FunctionFile, DeleteRemovesTheFileOrTheFolder) {
    config::FunctionConfig c;
    c.Save();
    // Must survive the first Delete and go with the folder in the second.
    std::ofstream(".keep") << "x";
    c.Delete(config::FunctionConfig::Force::File);
    EXPECT_FALSE(fs::exists(".vxfunction"));
    EXPECT_TRUE(fs::exists(".keep"));
    c.Delete(config::FunctionConfig::Force::Folder);
    EXPECT_FALSE(fs::exists(dir_));
    fs::create_directories(dir_);  // for TearDown
}

TEST_F(FunctionFile, ReplaceFileKeepsOldContentWhenTheFolderRefusesWrites) {
    ASSERT_TRUE(config::ReplaceFile("record", "old", 0600));
    // Root may write to a folder of mode 0500, so the refusal can be seen only as another user.
    if (geteuid() != 0) {
        chmod(".", 0500);
        EXPECT_FALSE(config::ReplaceFile("record", "new", 0600));
        chmod(".", 0700);
    }
    EXPECT_TRUE(config::ReplaceFile("record", "new", 0640));
    EXPECT_EQ(config::ReadWholeFile("record"), "new");
    struct stat st;
    stat("record", &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Exactly one entry: the replacements left no temporary behind.
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

}  // namespace
