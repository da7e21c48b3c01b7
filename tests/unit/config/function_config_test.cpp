/*
 * Tests the function record first as YAML text in memory, then as the sealed .vxfunction file on
 * disk. The file tests use relative names, so their fixture changes the process's current folder
 * and must put it back. Load reports failure by throwing console::ExitRequest after writing to
 * stderr; LoadMessage turns that into a string the tests can compare.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "config/file_io.h"
#include "config/function_config.h"
#include "config/sample_records.h"
#include "config/seal.h"
#include "config/yaml_fields.h"
#include "console/exit.h"
#include "settings/settings.h"

namespace {

// The full reader on files edited by hand: how each kind of value converts, and what is refused.
TEST(FunctionRecord, HandWrittenValuesConvert) {
    // Rows that give only a name also check that the timeout stays 0 and privileged stays false.
    struct Case {
        std::string text;
        std::string name;  // "!" for a refused file
        int64_t timeout = 0;
        bool privileged = false;
    };
    // Of two equal keys the first wins, and only the first document is read. A trailing space in a
    // quoted number passes ('-5 ' is -5) while a leading one is refused. A lone carriage return
    // ends a line, and the invalid byte 0xff becomes U+FFFD. An explicit !!str tag keeps "null" as
    // text, where a plain null gives an empty name.
    const Case cases[] = {
        {"name: x\ncapabilities:\n    timeout: 0x1F\n    privileged: Yes\n", "x", 31, true},
        {"capabilities:\n    timeout: 017\n    privileged: ON\n", "", 15, true},
        {"capabilities:\n    timeout: +5\n    privileged: y\n", "", 5, true},
        {"capabilities:\n    timeout: '-5 '\n    privileged: n\n", "", -5, false},
        {"capabilities:\n    timeout: ~\n    privileged:\n", "", 0, false},
        {"name: &a shared\ndescription: *a\n", "shared"},
        {"name: first\nname: second\n", "first"},
        {"name: 'it''s'\n", "it's"},
        {"name: \"\\u00e9\\N\"\n", "é\xC2\x85"},
        {"name: x\rregister: true\r", "x"},
        {"name: |\n  two\n  lines\n", "two\nlines\n"},
        {"name: a\xff"
         "b\n",
         "a\xEF\xBF\xBD"
         "b"},
        {"name: null\n", ""},
        {"name: !!str null\n", "null"},
        {"{name: flow, capabilities: {timeout: 9}}", "flow", 9},
        {"name: x\n---\nname: y\n", "x"},
        {"capabilities:\n    timeout: ' 5'\n", "!"},
        {"capabilities:\n    timeout: 99999999999999999999\n", "!"},
        {"capabilities:\n    timeout: 1e3\n", "!"},
        {"capabilities:\n    privileged: tRUE\n", "!"},
        {"capabilities: 5\n", "!"},
        {"name: *missing\n", "!"},
        {"name: [x]\n", "!"},
        {"name: 'open\n", "!"},
    };
    for (const auto& c : cases) {
        // A new record for each row, so no value carries over from the one before.
        config::FunctionConfig record;
        if (c.name == "!") {
            EXPECT_THROW(config::DecodeFunctionYaml(c.text, record), config::yaml::Error) << c.text;
            continue;
        }
        // Stops the test on a throw, because the checks below would then read a record that was
        // not fully decoded.
        ASSERT_NO_THROW(config::DecodeFunctionYaml(c.text, record)) << c.text;
        EXPECT_EQ(record.Name, c.name) << c.text;
        EXPECT_EQ(record.Capabilities.Timeout, c.timeout) << c.text;
        EXPECT_EQ(record.Capabilities.Privileged, c.privileged) << c.text;
    }
}

TEST(FunctionRecord, YamlRoundTripWithEveryField) {
    config::FunctionConfig c = config_test::Registered();
    // The colon with a space and the space with "#" would end or split a plain YAML scalar, so the
    // text survives only if the writer quotes it.
    c.Description = "says: \"hello\" # not a comment";
    // Every switch on: a reader that skips one would leave it off and change the text.
    c.Capabilities = {900, 4, 2048, 7, true, true, true};
    const std::string yaml = config::EncodeFunction(c);
    // Position 0 pins id and uuid as the first two keys, in that order.
    EXPECT_EQ(yaml.find("id: 65f1c0ffee0123456789abcd\nuuid: 9b2c4c5e"), 0u) << yaml;
    EXPECT_NE(yaml.find("capabilities:\n    timeout: 900\n    cpuCount: 4\n    memSize: 2048\n"
                        "    networkLatency: 7\n    privileged: true\n    selfHosted: true\n"
                        "    sync: true\n"),
              std::string::npos)
        << yaml;

    config::FunctionConfig back;
    config::DecodeFunction(yaml, back);
    // Comparing the two texts covers every field the encoder writes, without naming each one.
    EXPECT_EQ(config::EncodeFunction(back), yaml);
}

TEST(FunctionRecord, NilUuidByDefaultAndUuidChecked) {
    EXPECT_NE(config::EncodeFunction({}).find("uuid: 00000000-0000-0000-0000-000000000000\n"),
              std::string::npos);
    config::FunctionConfig c;
    // 32 hex digits without hyphens and in upper case are accepted and stored in lower case,
    // grouped 8-4-4-4-12.
    config::DecodeFunction("uuid: 9B2C4C5E4C1F4D9A8F2E6A7B8C9D0E1F\n", c);
    EXPECT_EQ(c.UUID, "9b2c4c5e-4c1f-4d9a-8f2e-6a7b8c9d0e1f");
    EXPECT_THROW(config::DecodeFunction("uuid: not-a-uuid\n", c), config::yaml::Error);
    EXPECT_THROW(config::DecodeFunction("capabilities:\n    timeout: ten\n", c),
                 config::yaml::Error);
}

namespace fs = std::filesystem;

// Runs each test in a fresh folder, as a function command runs in the function's folder.
class FunctionFile : public testing::Test {
  protected:
    // The process id keeps test programs running side by side apart, and the test's name separates
    // the tests within one program. The old folder must be noted before the change.
    void SetUp() override {
        old_ = fs::current_path();
        dir_ = fs::temp_directory_path() /
               ("vx-fn-" + std::to_string(getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        fs::current_path(dir_);
    }
    // Leaves the folder before removing it, so the process is not left in a folder that no longer
    // exists.
    void TearDown() override {
        fs::current_path(old_);
        fs::remove_all(dir_);
    }

    // The message the process ends with, or "" when Load returns.
    static std::string LoadMessage(config::FunctionConfig& c) {
        // The capture has to be ended on both ways out, or the next call could not start its own.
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
    // The mask drops the file type bits. A common umask of 022 would cut 0660 to 0640 at creation,
    // so the exact match matters.
    EXPECT_EQ(st.st_mode & 0777, 0660u);

    config::FunctionConfig back;
    EXPECT_EQ(LoadMessage(back), "");
    EXPECT_EQ(back.Name, "hello");
    EXPECT_EQ(back.Capabilities.Timeout, 30);
}

TEST_F(FunctionFile, LoadFailuresEndWithTheirMessageAndKeepTheFile) {
    config::FunctionConfig c;
    EXPECT_EQ(LoadMessage(c), "🔎 No function file was found!\n");

    // Sealed with the other record's passphrase, so it cannot be opened as a function record; the
    // check after Load shows that the file keeps its bytes.
    const auto global =
        config::EncryptData("name: x\n", settings::Get(settings::Key::GlobalPassphrase));
    ASSERT_TRUE(config::ReplaceFile(".vxfunction", *global, 0660));
    EXPECT_EQ(LoadMessage(c), "📝 Unable to read content of config!\n");
    EXPECT_EQ(config::ReadWholeFile(".vxfunction"), *global);

    // Here the passphrase is right and the YAML is the wrong shape, a number where a mapping
    // belongs; the message is the same.
    const auto bad =
        config::EncryptData("capabilities: 5\n", settings::Get(settings::Key::FunctionPassphrase));
    ASSERT_TRUE(config::ReplaceFile(".vxfunction", *bad, 0660));
    EXPECT_EQ(LoadMessage(c), "📝 Unable to read content of config!\n");

    // Root reads files whatever their mode, so this case would not fail for root.
    if (geteuid() != 0) {
        chmod(".vxfunction", 0);
        EXPECT_EQ(LoadMessage(c), "💥 Failed to open function config!\n");
    }
}

TEST_F(FunctionFile, DeleteRemovesTheFileOrTheFolder) {
    config::FunctionConfig c;
    c.Save();
    // A neighbouring file shows that Force::File removes the record alone.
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
    if (geteuid() != 0) {
        // Without write permission on the folder no new file can be made in it. The mode is
        // restored below, which the next save and TearDown both need.
        chmod(".", 0500);
        EXPECT_FALSE(config::ReplaceFile("record", "new", 0600));
        chmod(".", 0700);
    }
    // A different mode from the first save shows that the replacement takes the mode it is given.
    EXPECT_TRUE(config::ReplaceFile("record", "new", 0640));
    EXPECT_EQ(config::ReadWholeFile("record"), "new");
    struct stat st;
    stat("record", &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The iterator skips "." and "..", so a count of 1 means that no temporary was left beside the
    // record.
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

}  // namespace
