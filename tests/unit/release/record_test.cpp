#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "release/record.h"

namespace {

TEST(ReleaseRecord, DecodesTheLatestReleaseNumber) {
    struct Case {
        std::string content;
        std::optional<std::string> latest;
    };
    const std::vector<Case> cases = {
        {R"({"vxcli":"26.01.29"})", "26.01.29"},
        {R"({"other":1,"vxcli":"26.02.01-rc1","more":[true]})", "26.02.01-rc1"},
        {R"({"VXCLI":"26.01.29"})", "26.01.29"},
        {R"({"Vxcli":"a","vxcli":"b"})", "b"},
        {R"({"other":"26.01.29"})", ""},
        {R"({"vxcli":null})", ""},
        {R"({})", ""},
        {" \n{\"vxcli\" : \"26.01.29\"}\n", "26.01.29"},
        {R"({"vxcli":260129})", std::nullopt},
        {R"({"vxcli":["26.01.29"]})", std::nullopt},
        {R"(["vxcli","26.01.29"])", std::nullopt},
        {R"("26.01.29")", std::nullopt},
        {"null", std::nullopt},
        {"", std::nullopt},
        {R"({"vxcli":"26.01.29")", std::nullopt},
        {R"({"vxcli":"26.01.29"} trailing)", std::nullopt},
        {"<?xml version=\"1.0\"?><Error><Code>NoSuchKey</Code></Error>", std::nullopt},
        {std::string("{\"vxcli\":\"\xff\"}"), std::nullopt},
        {std::string(10000, '[') + std::string(10000, ']'), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(release::DecodeRecord(c.content), c.latest) << c.content.substr(0, 60);
    }
}

}  // namespace
