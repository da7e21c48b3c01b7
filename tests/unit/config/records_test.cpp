#include <gtest/gtest.h>

#include "config/function_config.h"
#include "config/global_config.h"
#include "config/instant.h"
#include "config/yaml_fields.h"

namespace {

using config::Instant;

TEST(Instant, FormatsAndParses) {
    struct Case {
        std::string text;
        std::string canonical;  // the UTC form it is written back in
    };
    const Case cases[] = {
        {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
        {"2026-01-28T10:00:00.123456789Z", "2026-01-28T10:00:00.123456789Z"},
        {"2026-01-28T10:00:00.500Z", "2026-01-28T10:00:00.5Z"},
        {"2026-01-28T12:30:00+02:30", "2026-01-28T10:00:00Z"},
        {"2024-02-29T23:59:59.000000001-01:00", "2024-03-01T00:59:59.000000001Z"},
        {"1969-12-31T23:59:59.9Z", "1969-12-31T23:59:59.9Z"},
    };
    for (const auto& c : cases) {
        const auto parsed = config::ParseRfc3339(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(config::FormatRfc3339(*parsed), c.canonical);
    }
    EXPECT_TRUE(config::ParseRfc3339("0001-01-01T00:00:00Z")->IsZero());
}

TEST(Instant, RejectsMalformedTexts) {
    for (const char* text :
         {"", "2026-01-28", "2026-01-28T10:00:00", "2026-02-30T10:00:00Z", "2026-13-01T00:00:00Z",
          "2026-01-28T10:00:00.Z", "2026-01-28T10:00:00.1234567890Z", "2026-01-28T10:00:00Zjunk",
          "2026-01-28 10:00:00Z"}) {
        EXPECT_FALSE(config::ParseRfc3339(text)) << text;
    }
}

TEST(Instant, CalendarRollsOver) {
    // 31 January plus one month is 3 March (2 March in a leap year).
    EXPECT_EQ(config::FormatRfc3339(config::FromCivilUtc({2025, 2, 31, 0, 0, 0, 0})),
              "2025-03-03T00:00:00Z");
    EXPECT_EQ(config::FormatRfc3339(config::FromCivilUtc({2024, 2, 31, 0, 0, 0, 0})),
              "2024-03-02T00:00:00Z");
    EXPECT_EQ(config::FormatRfc3339(config::FromCivilUtc({2025, 13, 1, 0, 0, 0, 0})),
              "2026-01-01T00:00:00Z");
}

config::GlobalConfig FullGlobal() {
    config::GlobalConfig c;
    c.User = {"65f1c0ffee0123456789abcd", "9b2c4c5e-4c1f-4d9a-8f2e-6a7b8c9d0e1f", "a@b.test"};
    c.AccessToken = {"tok.en: with 'quotes'",
                     *config::ParseRfc3339("2026-03-01T09:08:07.000000123Z")};
    c.Emulator = true;
    c.Server = "http://127.0.0.1:3100";
    c.Registry = "127.0.0.1:3100";
    c.Version = "26.01.28";
    c.Tty = true;
    return c;
}

TEST(GlobalRecord, YamlLayoutAndRoundTrip) {
    const config::GlobalConfig c = FullGlobal();
    const std::string yaml = config::EncodeGlobal(c);
    EXPECT_EQ(yaml.find("user:\n    id: "), 0u) << yaml;
    EXPECT_NE(yaml.find("\n    expiry: 2026-03-01T09:08:07.000000123Z\n"), std::string::npos);
    const char* order[] = {"user:",         "    id:",    "    apiKey:", "    email:",
                           "access_token:", "    token:", "    expiry:", "emulator: true",
                           "server:",       "registry:",  "version:",    "tty: true"};
    size_t at = 0;
    for (const char* key : order) {
        const size_t found = yaml.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << " in order in\n" << yaml;
        at = found;
    }

    config::GlobalConfig back;
    config::DecodeGlobal(yaml, back);
    EXPECT_EQ(back.User.ID, c.User.ID);
    EXPECT_EQ(back.User.APIKey, c.User.APIKey);
    EXPECT_EQ(back.User.Email, c.User.Email);
    EXPECT_EQ(back.AccessToken.Token, c.AccessToken.Token);
    EXPECT_EQ(back.AccessToken.Expiry, c.AccessToken.Expiry);
    EXPECT_EQ(back.Emulator, c.Emulator);
    EXPECT_EQ(back.Server, c.Server);
    EXPECT_EQ(back.Registry, c.Registry);
    EXPECT_EQ(back.Version, c.Version);
    EXPECT_EQ(back.Tty, c.Tty);
}

TEST(GlobalRecord, EmptyTextsAndZeroInstant) {
    const std::string yaml = config::EncodeGlobal(config::GlobalConfig{});
    EXPECT_NE(yaml.find("    token: \"\"\n"), std::string::npos) << yaml;
    EXPECT_NE(yaml.find("    expiry: 0001-01-01T00:00:00Z\n"), std::string::npos) << yaml;
    config::GlobalConfig back = FullGlobal();
    config::DecodeGlobal(yaml, back);
    EXPECT_TRUE(back.AccessToken.Expiry.IsZero());
    EXPECT_EQ(back.AccessToken.Token, "");
}

TEST(GlobalRecord, AbsentKeysKeepValuesUnknownKeysIgnored) {
    config::GlobalConfig c = FullGlobal();
    config::DecodeGlobal("server: https://x.test\nsomething: else\n", c);
    EXPECT_EQ(c.Server, "https://x.test");
    EXPECT_EQ(c.Registry, "127.0.0.1:3100");
    EXPECT_EQ(c.User.Email, "a@b.test");
}

TEST(GlobalRecord, BadContentThrows) {
    for (const char* text :
         {"user: [1, 2]\n", "emulator: maybe\n", "access_token:\n    expiry: soon\n",
          "just a scalar\n", "key: [unclosed\n"}) {
        config::GlobalConfig c;
        EXPECT_THROW(config::DecodeGlobal(text, c), config::yaml::Error) << text;
    }
}

// The full reader on files edited by hand: how each kind of value converts, and what is refused.
TEST(FunctionRecord, HandWrittenValuesConvert) {
    struct Case {
        std::string text;
        std::string name;  // "!" for a refused file
        int64_t timeout = 0;
        bool privileged = false;
    };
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
        config::FunctionConfig record;
        if (c.name == "!") {
            EXPECT_THROW(config::DecodeFunctionYaml(c.text, record), config::yaml::Error) << c.text;
            continue;
        }
        ASSERT_NO_THROW(config::DecodeFunctionYaml(c.text, record)) << c.text;
        EXPECT_EQ(record.Name, c.name) << c.text;
        EXPECT_EQ(record.Capabilities.Timeout, c.timeout) << c.text;
        EXPECT_EQ(record.Capabilities.Privileged, c.privileged) << c.text;
    }
}

TEST(GlobalRecord, HostOfUrl) {
    EXPECT_EQ(config::HostOf("https://api.vexa.cloud"), "api.vexa.cloud");
    EXPECT_EQ(config::HostOf("http://127.0.0.1:3100"), "127.0.0.1:3100");
    EXPECT_EQ(config::HostOf("https://user:pw@host.test:8443/v1?x"), "host.test:8443");
    EXPECT_EQ(config::HostOf("not a url"), "");
}

TEST(FunctionRecord, YamlRoundTripWithEveryField) {
    config::FunctionConfig c;
    c.ID = "65f1c0ffee0123456789abcd";
    c.UUID = "9b2c4c5e-4c1f-4d9a-8f2e-6a7b8c9d0e1f";
    c.Name = "hello";
    c.Description = "says: \"hello\" # not a comment";
    c.Owner = "a@b.test";
    c.Language = "py";
    c.Register = true;
    c.Capabilities = {900, 4, 2048, 7, true, true, true};
    const std::string yaml = config::EncodeFunction(c);
    EXPECT_EQ(yaml.find("id: 65f1c0ffee0123456789abcd\nuuid: 9b2c4c5e"), 0u) << yaml;
    EXPECT_NE(yaml.find("capabilities:\n    timeout: 900\n    cpuCount: 4\n    memSize: 2048\n"
                        "    networkLatency: 7\n    privileged: true\n    selfHosted: true\n"
                        "    sync: true\n"),
              std::string::npos)
        << yaml;

    config::FunctionConfig back;
    config::DecodeFunction(yaml, back);
    EXPECT_EQ(config::EncodeFunction(back), yaml);
}

TEST(FunctionRecord, NilUuidByDefaultAndUuidChecked) {
    EXPECT_NE(config::EncodeFunction({}).find("uuid: 00000000-0000-0000-0000-000000000000\n"),
              std::string::npos);
    config::FunctionConfig c;
    config::DecodeFunction("uuid: 9B2C4C5E4C1F4D9A8F2E6A7B8C9D0E1F\n", c);
    EXPECT_EQ(c.UUID, "9b2c4c5e-4c1f-4d9a-8f2e-6a7b8c9d0e1f");
    EXPECT_THROW(config::DecodeFunction("uuid: not-a-uuid\n", c), config::yaml::Error);
    EXPECT_THROW(config::DecodeFunction("capabilities:\n    timeout: ten\n", c),
                 config::yaml::Error);
}

}  // namespace

// Texts with control characters must come back unchanged: a carriage return written into a
// plain scalar used to be read as part of the line break, one fewer on every save.
TEST(GlobalRecord, ControlCharactersSurviveEverySave) {
    for (const std::string text :
         {"u1\r", "a\r\r\rb", "tab\there", "bell\x07", "line\nbreak", "del\x7f"}) {
        config::GlobalConfig c;
        c.User.ID = text;
        c.Server = text;
        config::GlobalConfig back;
        config::DecodeGlobal(config::EncodeGlobal(c), back);
        EXPECT_EQ(back.User.ID, text);
        EXPECT_EQ(back.Server, text);
    }
    config::GlobalConfig plain;
    plain.User.ID = "u1";
    EXPECT_NE(config::EncodeGlobal(plain).find("    id: u1\n"), std::string::npos);
}
