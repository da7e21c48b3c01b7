#include "platform/reply_json.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/client.h"
#include "platform/reply_shapes.h"

namespace platform {
namespace {

std::string Nested(size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(ReplyJson, KeepsOnlyTheMembersARecordReads) {
    const nlohmann::json reply = DecodeReply(
        R"({"accessToken":"t","expiresIn":60,"other":{"deep":[1,2,{"x":"y"}]},"more":"z"})",
        shapes::kToken);
    EXPECT_EQ(reply, nlohmann::json::parse(R"({"accessToken":"t","expiresIn":60})"));
}

TEST(ReplyJson, MembersOfTheWrongKindAreLeftOut) {
    struct Case {
        const char* body;
        const char* kept;
    };
    const Case cases[] = {
        {R"({"accessToken":{"a":1},"expiresIn":[1]})", "{}"},
        {R"({"totalCount":2,"results":{"id":"x"}})", R"({"totalCount":2})"},
        {R"({"totalCount":1,"results":[1,"a",[{"id":"x"}],{"id":"y","z":[1]}]})",
         R"({"totalCount":1,"results":[{"id":"y"}]})"},
        {R"({"name":"n","capabilities":{"timeout":5,"extra":{"a":[]}}})",
         R"({"name":"n","capabilities":{"timeout":5}})"},
    };
    for (const Case& c : cases) {
        const Shape& shape =
            std::string(c.body).find("results") != std::string::npos ? shapes::kFunctionList
            : std::string(c.body).find("name") != std::string::npos  ? shapes::kFunction
                                                                     : shapes::kToken;
        EXPECT_EQ(DecodeReply(c.body, shape), nlohmann::json::parse(c.kept)) << c.body;
    }
}

TEST(ReplyJson, KeysMatchIgnoringCaseExactMatchFirst) {
    const nlohmann::json reply =
        DecodeReply(R"({"ACCESSTOKEN":"upper","accessToken":"exact"})", shapes::kToken);
    EXPECT_EQ(TextField(reply, "accessToken"), "exact");
    EXPECT_EQ(TextField(DecodeReply(R"({"AccessToken":"x"})", shapes::kToken), "accessToken"), "x");
}

TEST(ReplyJson, UndecodableRepliesGiveAnEmptyObject) {
    const std::string cases[] = {
        "",
        "not json",
        R"({"id":"x"} trailing)",
        R"(["id"])",
        R"("id")",
        R"({"id":"x")",
        "{\"id\":\"\x01\"}",
        R"({"x":)" + Nested(kMaxReplyDepth) + "}",
        R"({"id":")" + std::string(2 * 1024 * 1024, 'i') + R"("})",
    };
    for (const std::string& body : cases) {
        EXPECT_EQ(DecodeReply(body, shapes::kId), nlohmann::json::object()) << body.substr(0, 40);
    }
}

TEST(ReplyJson, DepthUpToTheLimitDecodes) {
    const std::string body = R"({"id":"x","skip":)" + Nested(kMaxReplyDepth - 1) + "}";
    EXPECT_EQ(TextField(DecodeReply(body, shapes::kId), "id"), "x");
}

TEST(ReplyJson, ListsLongerThanAnyPageAreUndecodable) {
    auto list = [](size_t items) {
        std::string body = R"({"totalCount":5,"results":[)";
        for (size_t i = 0; i < items; ++i) body += std::string(i ? "," : "") + R"({"id":"f"})";
        return body + "]}";
    };
    EXPECT_EQ(DecodeReply(list(kMaxListItems), shapes::kFunctionList)["results"].size(),
              kMaxListItems);
    EXPECT_EQ(DecodeReply(list(kMaxListItems + 1), shapes::kFunctionList),
              nlohmann::json::object());
}

TEST(ReplyJson, BytesThatAreNotUtf8ReadAsReplacement) {
    struct Case {
        std::string body;
        std::string id;
    };
    const Case cases[] = {
        {"{\"id\":\"caf\xe9\"}", "caf\xEF\xBF\xBD"},
        {"{\"id\":\"\xff\xfe\"}", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"{\"id\":\"\xed\xa0\x80\"}", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"{\"id\":\"\xc0\xaf\"}", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"{\"id\":\"ok\xe2\x82\"}", "ok\xEF\xBF\xBD\xEF\xBF\xBD"},              // cut short
        {"{\"id\":\"\xe2\x82\xac\"}", "\xe2\x82\xac"},                          // kept
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextField(DecodeReply(c.body, shapes::kId), "id"), c.id) << c.body;
    }
    // Outside a string they are still a syntax error.
    EXPECT_EQ(DecodeReply("{\"id\":\"x\"\xff}", shapes::kId), nlohmann::json::object());
}

TEST(ErrorMessage, FirstValueMustBeAnObjectOfTexts) {
    struct Case {
        std::string body;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {R"({"message":"NOT_FOUND"})", "NOT_FOUND"},
        {R"({"message":"NOT_FOUND","detail":null} and more)", "NOT_FOUND"},
        {R"({"error":"x"})", ""},
        {R"({"message":"NOT_FOUND","status":404})", std::nullopt},
        {R"({"message":"NOT_FOUND","x":{}})", std::nullopt},
        {R"(["message"])", std::nullopt},
        {"<html>", std::nullopt},
        {"", std::nullopt},
        {R"({"message":"BAD)"
         "\xff"
         R"("})",
         "BAD\xEF\xBF\xBD"},
        {"{\"message\":" + Nested(300000) + "}", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorMessage(c.body), c.message) << c.body.substr(0, 40);
}

}  // namespace
}  // namespace platform
