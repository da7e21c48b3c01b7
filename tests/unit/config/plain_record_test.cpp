#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>

#include "config/function_config.h"
#include "config/global_config.h"
#include "config/plain_record.h"
#include "config/sample_records.h"
#include "config/yaml_fields.h"
#include "util/utf8.h"

namespace {

// What the full reader makes of `text` starting from `base`: the record written again, or
// nothing when it refuses the text.
template <typename Record, typename Decode, typename Encode>
std::optional<std::string> ByYaml(const std::string& text, Record base, Decode decode,
                                  Encode encode) {
    try {
        decode(text, base);
    } catch (const config::yaml::Error&) {
        return std::nullopt;
    }
    return encode(base);
}

using config_test::SignedIn;

// Records as the program writes them: the quick reader reads each of them, and reads each
// exactly as the full reader does.
TEST(PlainRecord, ReadsWhatTheProgramWritesAsYamlDoes) {
    config::GlobalConfig fresh;
    fresh.Server = "http://127.0.0.1:3100";
    fresh.Registry = "127.0.0.1:3100";
    for (const config::GlobalConfig& record : {config::GlobalConfig{}, fresh, SignedIn()}) {
        const std::string text = config::EncodeGlobal(record);
        config::GlobalConfig quick;
        ASSERT_TRUE(config::DecodeGlobalPlain(text, quick)) << text;
        EXPECT_EQ(config::EncodeGlobal(quick), text);
        EXPECT_EQ(
            ByYaml(text, config::GlobalConfig{}, config::DecodeGlobalYaml, config::EncodeGlobal),
            text);
    }

    for (const config::FunctionConfig& record :
         {config::FunctionConfig{}, config_test::Registered()}) {
        const std::string text = config::EncodeFunction(record);
        config::FunctionConfig quick;
        ASSERT_TRUE(config::DecodeFunctionPlain(text, quick)) << text;
        EXPECT_EQ(config::EncodeFunction(quick), text);
    }
}

// Texts that need quoting or look like other YAML values: whichever reader takes them, the
// record comes back the same.
TEST(PlainRecord, AwkwardTextsComeBackTheSame) {
    const char* texts[] = {"",     "null",  "~",      "true",  "-5",  "007",   "a b",
                           "#x",   "x: y",  "'q'",    "\"q\"", "é",   "tab\t", "back\\slash",
                           "- x",  "[x]",   "x # y",  "NULL",  "yes", "1e3",   "@home",
                           "a\nb", " lead", "trail ", "%x",    "x,y", "{}",    "0x1F"};
    for (const char* value : texts) {
        config::GlobalConfig record = SignedIn();
        record.AccessToken.Token = value;
        record.User.Email = value;
        record.Version = value;
        const std::string text = config::EncodeGlobal(record);
        config::GlobalConfig back;
        config::DecodeGlobal(text, back);
        EXPECT_EQ(back.AccessToken.Token, value) << text;
        EXPECT_EQ(back.User.Email, value) << text;
        EXPECT_EQ(back.Version, value) << text;

        config::FunctionConfig function;
        function.Description = value;
        function.Name = value;
        config::FunctionConfig function_back;
        config::DecodeFunction(config::EncodeFunction(function), function_back);
        EXPECT_EQ(function_back.Description, value);
        EXPECT_EQ(function_back.Name, value);
    }
}

// Files edited by hand: the quick reader either declines them or reads them exactly as the full
// reader does, so nothing that loaded before loads differently now.
TEST(PlainRecord, HandEditedFilesReadAsYamlReadsThem) {
    struct Case {
        std::string text;
        bool quick;  // whether the quick reader takes it
    };
    const Case global_cases[] = {
        {"server: https://x.test\n", true},
        {"server: https://x.test\nsomething: else\n", true},
        {"other:\n    deep: 1\nserver: x\n", false},
        {"user:\n    id: abc\n    unknown: 2\n", true},
        {"server: \"https://x.test\"\n", true},
        {"server: 'https://x.test'\n", false},
        {"server: https://x.test # note\n", false},
        {"# note\nserver: https://x.test\n", false},
        {"server: https://x.test", false},
        {"server: https://x.test\r\n", false},
        {"user:\n  id: two spaces\n", false},
        {"user:\n\tid: tab\n", false},
        {"user: {id: flow}\n", false},
        {"user:\nserver: x\n", false},
        {"user: plain\n", false},
        {"server:\n    x: 1\n", false},
        {"emulator: yes\n", false},
        {"emulator: True\n", false},
        {"server: null\n", false},
        {"server: ~\n", false},
        {"server:\n", false},
        {"server: a\nserver: b\n", false},
        {"user:\n    id: a\nuser:\n    email: b\n", false},
        {"access_token:\n    expiry: soon\n", false},
        {"access_token:\n    expiry: 2026-01-28T12:30:00+02:30\n", true},
        {"key: [unclosed\n", false},
        {"just a scalar\n", false},
        {"---\nserver: x\n", false},
        {"", true},
    };
    for (const auto& c : global_cases) {
        config::GlobalConfig quick = SignedIn();
        EXPECT_EQ(config::DecodeGlobalPlain(c.text, quick), c.quick) << c.text;
        const auto yaml =
            ByYaml(c.text, SignedIn(), config::DecodeGlobalYaml, config::EncodeGlobal);
        if (c.quick) {
            EXPECT_EQ(std::optional(config::EncodeGlobal(quick)), yaml) << c.text;
        } else {
            EXPECT_EQ(config::EncodeGlobal(quick), config::EncodeGlobal(SignedIn())) << c.text;
        }
        config::GlobalConfig either = SignedIn();
        std::optional<std::string> read;
        try {
            config::DecodeGlobal(c.text, either);
            read = config::EncodeGlobal(either);
        } catch (const config::yaml::Error&) {
        }
        EXPECT_EQ(read, yaml) << c.text;
    }

    const Case function_cases[] = {
        {"uuid: 9B2C4C5E4C1F4D9A8F2E6A7B8C9D0E1F\n", true},
        {"uuid: not-a-uuid\n", false},
        {"capabilities:\n    timeout: 10\n    cpuCount: 2\n", true},
        {"capabilities:\n    timeout: ten\n", false},
        {"capabilities:\n    timeout: 010\n", false},
        {"capabilities:\n    timeout: 0x10\n", false},
        {"capabilities:\n    timeout: 99999999999999999999\n", false},
        {"capabilities: 5\n", false},
        {"register: true\nname: x\n", true},
    };
    for (const auto& c : function_cases) {
        config::FunctionConfig quick;
        EXPECT_EQ(config::DecodeFunctionPlain(c.text, quick), c.quick) << c.text;
        const auto yaml = ByYaml(c.text, config::FunctionConfig{}, config::DecodeFunctionYaml,
                                 config::EncodeFunction);
        if (c.quick) {
            EXPECT_EQ(std::optional(config::EncodeFunction(quick)), yaml) << c.text;
        }
        config::FunctionConfig either;
        std::optional<std::string> read;
        try {
            config::DecodeFunction(c.text, either);
            read = config::EncodeFunction(either);
        } catch (const config::yaml::Error&) {
        }
        EXPECT_EQ(read, yaml) << c.text;
    }
}

// The bytes files of earlier versions hold (written by yaml-cpp's emitter): a record saved
// again is the same file, so nothing changes for a reader of either version.
TEST(PlainRecord, WritesTheFormFilesAlreadyHold) {
    EXPECT_EQ(config::EncodeGlobal(SignedIn()),
              "user:\n"
              "    id: 65f1c0ffee0123456789abcd\n"
              "    apiKey: 9b2c4c5e-4c1f-4d9a-8f2e-6a7b8c9d0e1f\n"
              "    email: a.b+c@d.test\n"
              "access_token:\n"
              "    token: eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl_-x\n"
              "    expiry: 2026-03-01T09:08:07.000000123Z\n"
              "emulator: true\n"
              "server: https://api.vexa.cloud\n"
              "registry: api.vexa.cloud\n"
              "version: 1.26.01.28\n"
              "tty: true\n");
    config::FunctionConfig function;
    function.ID = "65f1c0ffee0123456789abcd";
    function.Name = "hello";
    function.Description = "says: hi";
    function.Capabilities = {900, 4, 2048, -7, true, false, true};
    EXPECT_EQ(config::EncodeFunction(function),
              "id: 65f1c0ffee0123456789abcd\n"
              "uuid: 00000000-0000-0000-0000-000000000000\n"
              "name: hello\n"
              "description: \"says: hi\"\n"
              "owner: \"\"\n"
              "language: \"\"\n"
              "register: false\n"
              "capabilities:\n"
              "    timeout: 900\n"
              "    cpuCount: 4\n"
              "    memSize: 2048\n"
              "    networkLatency: -7\n"
              "    privileged: true\n"
              "    selfHosted: false\n"
              "    sync: true\n");
    // Texts as the emitter wrote them: plain when YAML reads the word as itself, quoted else.
    const std::pair<const char*, const char*> texts[] = {
        {"a:b", "a:b"},
        {"abc:", "\"abc:\""},
        {"http://x:1/p", "http://x:1/p"},
        {"null", "\"null\""},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"a\x01", "\"a\\x01\""},
        {"line\nx", "\"line\\nx\""},
        {"#x", "\"#x\""},
        {"@x", "\"@x\""},
        {"~", "\"~\""},
        {"true", "true"},
        {"123", "123"},
        {"\"q\"", "\"\\\"q\\\"\""},
        {"a\\b", "\"a\\\\b\""},
    };
    for (const auto& [text, written] : texts) {
        EXPECT_EQ(config::plain::WrittenText(text), written) << text;
    }
}

// Any text in any text field: both readers give back exactly the record that was written, but
// for a byte that is not UTF-8, which no YAML file can hold and comes back as U+FFFD.
TEST(PlainRecord, AnyTextComesBackFromBothReaders) {
    std::mt19937 random(5);
    // clang-format off
    const std::vector<std::string> pieces = {
        "\"", "\\", ":", "#", "@", "~", "-", "'", "{", "}", "[", "]", ",", "&", "*", "!", "|",
        ">", "%", "?", " ", "\t", "\r", "\n", "\x01", "\x1b", std::string(1, '\0'), "\x7f",
        "é", "✓", "😀", "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xef\xbb\xbf",
        "\xc2\x80", "\xc2\x9f", "\xef\xbf\xbe", "\xef\xbf\xbf", "\xff", "\xc3", "\xe2\x80",
        "\x80", "\x85", "null", "true", "0x1F", "-5"};
    // clang-format on
    const auto text = [&] {
        std::string value;
        const size_t length = random() % 8;
        for (size_t i = 0; i < length; ++i) {
            if (random() % 3 == 0) {
                value += static_cast<char>('a' + random() % 26);
            } else {
                value += pieces[random() % pieces.size()];
            }
        }
        std::string expected;
        for (size_t pos = 0; pos < value.size();) {
            const size_t length = util::Utf8SequenceLength(value, pos);
            expected += length == 0 ? "\xEF\xBF\xBD" : value.substr(pos, length);
            pos += std::max<size_t>(length, 1);
        }
        return std::pair{value, expected};
    };
    for (int i = 0; i < 3000; ++i) {
        const auto [id, id_back] = text();
        const auto [token, token_back] = text();
        config::GlobalConfig record = SignedIn();
        record.User.ID = id;
        record.AccessToken.Token = token;
        const std::string written = config::EncodeGlobal(record);
        config::GlobalConfig quick;
        if (config::DecodeGlobalPlain(written, quick)) {
            EXPECT_EQ(config::EncodeGlobal(quick), written);
        }
        config::GlobalConfig full;
        ASSERT_NO_THROW(config::DecodeGlobalYaml(written, full)) << written;
        EXPECT_EQ(full.User.ID, id_back) << written;
        EXPECT_EQ(full.AccessToken.Token, token_back) << written;
        EXPECT_EQ(full.User.Email, record.User.Email) << written;

        const auto [name, name_back] = text();
        config::FunctionConfig function;
        function.Name = name;
        config::FunctionConfig back;
        ASSERT_NO_THROW(config::DecodeFunction(config::EncodeFunction(function), back));
        EXPECT_EQ(back.Name, name_back);
    }
}

}  // namespace
