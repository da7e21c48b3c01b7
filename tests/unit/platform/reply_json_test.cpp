#include "platform/reply_json.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <random>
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
        EXPECT_FALSE(DecodeRecord(body, shapes::kId).decoded) << body.substr(0, 40);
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

// What a list reply read flat gives back for every member of every row, set beside what the
// object DecodeReply makes of the same body gives: they must never differ.
void ExpectFlatReadsAsObject(const std::string& body, const Shape& shape) {
    const nlohmann::json object = DecodeReply(body, shape);
    const ListReply flat = DecodeList(body, shape);
    ASSERT_EQ(flat.Total(), IntegerField(object, "totalCount")) << body;
    const nlohmann::json* results = Field(object, "results");
    const size_t rows = results != nullptr && results->is_array() ? results->size() : 0;
    ASSERT_EQ(flat.size(), rows) << body;
    for (size_t row = 0; row < rows; ++row) {
        const nlohmann::json& item = (*results)[row];
        for (const Member& member : flat.items->members) {
            EXPECT_EQ(flat.Text(row, member.key), TextView(item, member.key)) << body;
            EXPECT_EQ(flat.Integer(row, member.key), IntegerField(item, member.key)) << body;
            EXPECT_EQ(flat.Boolean(row, member.key), BooleanField(item, member.key)) << body;
        }
    }
}

TEST(ListReply, ReadsAsTheDecodedObjectReads) {
    const Shape* lists[] = {&shapes::kFunctionList, &shapes::kTaskList, &shapes::kBuildList,
                            &shapes::kEndpointList, &shapes::kNodeList};
    const std::string fixed[] = {
        R"({"totalCount":2,"results":[{"id":"a","name":"n"},{"id":"b"}]})",
        R"({"results":[{"ID":"upper","Id":"title","id":"exact","iD":"mixed"}],"TotalCount":3})",
        R"({"results":[{"ID":"first","Id":"second","ID":"third"}]})",
        R"({"results":[{"id":"x","id":5,"id":{"no":1}}]})",
        R"({"Results":[{"id":"a"}],"RESULTS":[{"id":"b"}],"results":5})",
        R"({"RESULTS":[{"id":"b"}],"Results":[{"id":"a"}]})",
        R"({"results":[{"id":"a"}],"results":[{"id":"b"},{"id":"c"}],"RESULTS":[]})",
        R"({"totalCount":18446744073709551615,"results":[{"progress":-3,"available":true}]})",
        R"({"totalCount":1.5,"results":[1,"x",null,[{"id":"in"}],{"hash":"h","disabled":false}]})",
        R"({"totalCount":"7","results":{"id":"x"}})",
        R"({"totalCount":4,"results":[{"id":"a"}]} trailing)",
        R"([{"totalCount":1}])",
        "{\"results\":[{\"id\":\"bad\xff\"}],\"totalCount\":1}",
        "",
    };
    for (const Shape* shape : lists) {
        for (const std::string& body : fixed) ExpectFlatReadsAsObject(body, *shape);
    }

    // Random replies built from keys in every case and values of every kind.
    std::mt19937 random(9);
    const char* keys[] = {"id",         "ID",         "Id",         "name",      "NAME",
                          "hash",       "available",  "Available",  "disabled",  "description",
                          "status",     "progress",   "issuedAt",   "createdAt", "x",
                          "totalCount", "TOTALCOUNT", "totalcount", "results",   "Results"};
    const std::function<std::string(int)> value = [&](int depth) -> std::string {
        switch (random() % (depth > 2 ? 7 : 9)) {
            case 0:
                return fmt::format("\"{}\"", static_cast<char>('a' + random() % 3));
            case 1:
                return std::to_string(static_cast<int64_t>(random() % 200) - 100);
            case 2:
                return "18446744073709551615";
            case 3:
                return "2.5";
            case 4:
                return random() % 2 ? "true" : "false";
            case 5:
                return "null";
            case 6:
                return "\"\"";
            case 7: {
                std::string object = "{";
                for (int i = 0, n = static_cast<int>(random() % 4); i < n; ++i) {
                    object += fmt::format("{}\"{}\":{}", i ? "," : "",
                                          keys[random() % std::size(keys)], value(depth + 1));
                }
                return object + "}";
            }
            default: {
                std::string array = "[";
                for (int i = 0, n = static_cast<int>(random() % 4); i < n; ++i) {
                    array += fmt::format("{}{}", i ? "," : "", value(depth + 1));
                }
                return array + "]";
            }
        }
    };
    for (int i = 0; i < 3000; ++i) {
        const std::string body = value(0);
        for (const Shape* shape : lists) ExpectFlatReadsAsObject(body, *shape);
        // Most replies that matter are objects holding a list of objects.
        std::string list = "{\"results\":[";
        for (int j = 0, n = static_cast<int>(random() % 4); j < n; ++j) {
            list += fmt::format("{}{}", j ? "," : "", value(2));
        }
        list += fmt::format("],\"{}\":{}}}", keys[random() % std::size(keys)], value(1));
        for (const Shape* shape : lists) ExpectFlatReadsAsObject(list, *shape);
    }
}

TEST(ListReply, ListsLongerThanAnyPageAreUndecodable) {
    auto list = [](size_t items) {
        std::string body = R"({"totalCount":5,"results":[)";
        for (size_t i = 0; i < items; ++i) body += std::string(i ? "," : "") + R"({"id":"f"})";
        return body + "]}";
    };
    EXPECT_EQ(DecodeList(list(kMaxListItems), shapes::kFunctionList).size(), kMaxListItems);
    const ListReply refused = DecodeList(list(kMaxListItems + 1), shapes::kFunctionList);
    EXPECT_EQ(refused.size(), 0u);
    EXPECT_EQ(refused.Total(), 0);
    EXPECT_FALSE(refused.decoded);
}

// An empty list read from a reply that was no JSON object must be told from an empty page, and a
// record of zero values from one that was no record; a list and a record draw the line alike.
TEST(ListReply, SaysWhetherTheReplyWasDecoded) {
    const std::string undecodable[] = {
        "",
        "<html><body>502 Bad Gateway</body></html>",
        R"({"totalCount":1,"results":[{"id":"\ud800"}]})",
        R"({"totalCount":1,"results":[{"id":"\udc00\ud800"}]})",
        R"({"totalCount":1e400,"results":[]})",
        R"({"totalCount":-1e400,"results":[]})",
        R"({"totalCount":0,"results":[]} trailing)",
        R"({"totalCount":0,"results":[])",
        R"([{"totalCount":1}])",
        R"("text")",
        "null",
        R"({"x":)" + Nested(kMaxReplyDepth) + "}",
        R"({"results":[{"id":")" + std::string(2 * 1024 * 1024, 'i') + R"("}]})",
    };
    for (const std::string& body : undecodable) {
        const ListReply list = DecodeList(body, shapes::kFunctionList);
        EXPECT_FALSE(list.decoded) << body.substr(0, 60);
        EXPECT_EQ(list.size(), 0u) << body.substr(0, 60);
        EXPECT_EQ(list.Total(), 0) << body.substr(0, 60);
        for (const Shape* shape : {&shapes::kFunctionList, &shapes::kMetrics, &shapes::kId}) {
            const RecordReply record = DecodeRecord(body, *shape);
            EXPECT_FALSE(record.decoded) << body.substr(0, 60);
            EXPECT_EQ(record.object, nlohmann::json::object()) << body.substr(0, 60);
        }
    }
    // Decoded, though only in part or not at all into the members read: their zero values stand.
    const std::string decoded[] = {
        "{}",
        R"({"totalCount":"3","results":{"id":"x"}})",
        R"({"totalCount":1e300,"results":[{"id":7,"name":null}]})",
        R"({"totalCount":1,"results":[{"id":"\ud83d\ude00"}]})",
        "{\"totalCount\":1,\"results\":[{\"name\":\"bad\xff\"}]}",
        " {\"totalCount\":2,\"results\":[]}\n",
    };
    for (const std::string& body : decoded) {
        EXPECT_TRUE(DecodeList(body, shapes::kFunctionList).decoded) << body;
        for (const Shape* shape : {&shapes::kFunctionList, &shapes::kMetrics, &shapes::kId}) {
            EXPECT_TRUE(DecodeRecord(body, *shape).decoded) << body;
        }
    }
}

}  // namespace
}  // namespace platform
