#include <gtest/gtest.h>

#include "config/global_config.h"
#include "config/sample_records.h"
#include "config/yaml_fields.h"

namespace {

// A token that YAML must quote: a colon and a space, and quotes of the other kind.
config::GlobalConfig FullGlobal() {
    config::GlobalConfig c = config_test::SignedIn();
    c.AccessToken.Token = "tok.en: with 'quotes'";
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
    EXPECT_EQ(c.Registry, "api.vexa.cloud");
    EXPECT_EQ(c.User.Email, "a.b+c@d.test");
}

TEST(GlobalRecord, BadContentThrows) {
    for (const char* text :
         {"user: [1, 2]\n", "emulator: maybe\n", "access_token:\n    expiry: soon\n",
          "just a scalar\n", "key: [unclosed\n"}) {
        config::GlobalConfig c;
        EXPECT_THROW(config::DecodeGlobal(text, c), config::yaml::Error) << text;
    }
}

TEST(GlobalRecord, HostOfUrl) {
    EXPECT_EQ(config::HostOf("https://api.vexa.cloud"), "api.vexa.cloud");
    EXPECT_EQ(config::HostOf("http://127.0.0.1:3100"), "127.0.0.1:3100");
    EXPECT_EQ(config::HostOf("https://user:pw@host.test:8443/v1?x"), "host.test:8443");
    EXPECT_EQ(config::HostOf("not a url"), "");
}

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

}  // namespace
