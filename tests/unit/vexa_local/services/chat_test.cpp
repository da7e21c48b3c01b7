// The build-analysis stand-in lists each error line once, in the order the log gives them.
#include <gtest/gtest.h>

#include <string>

#include "services/chat.h"

namespace {

// Puts the log between the two marks. The "error here" after the second mark must not be counted,
// which the tests below check through their totals.
std::string Prompt(const std::string& log) {
    return "intro\n**Input Build Log:**\n" + log + "**Expected Output Format:**\nerror here\n";
}

// Lines are trimmed before they are compared, so both forms of "error: b" are one entry, placed
// where it first appeared. The last line has no line end and runs into the closing mark, yet must
// come out as "FATAL x".
TEST(Chat, EachErrorLineOnceInLogOrder) {
    auto text = local::chat::Explain(Prompt("ok\n  error: b  \nfailed a\nerror: b\nFATAL x"));
    EXPECT_NE(text.find("1. `error: b`\n2. `failed a`\n3. `FATAL x`\n"), std::string::npos) << text;
    EXPECT_NE(text.find("- 3 error line(s) detected"), std::string::npos);
}

TEST(Chat, ALogWithoutErrorsSaysSo) {
    auto text = local::chat::Explain(Prompt("all good\n"));
    EXPECT_NE(text.find("- no error lines found in the build log"), std::string::npos);
}

// The 20000 lines hold 5000 different texts, four times each.
TEST(Chat, ManyLinesAreCountedOnce) {
    std::string log;
    for (int i = 0; i < 20000; ++i) log += "error " + std::to_string(i % 5000) + "\n";
    EXPECT_NE(local::chat::Explain(Prompt(log)).find("- 5000 error line(s) detected"),
              std::string::npos);
}

// The bearer token equals the one the test passes to Handle, so the body alone decides the reply.
local::http::Request Asking(std::string body) {
    local::http::Request request;
    request.method = "POST";
    request.path = local::chat::kPath;
    request.headers = {{"Authorization", "Bearer token"}};
    request.body = std::move(body);
    return request;
}

// Zeros(3) is "[0,0,0]", four values with the array itself. The count must be at least 1.
std::string Zeros(int count) {
    std::string text = "[0";
    for (int i = 1; i < count; ++i) text += ",0";
    return text + "]";
}

// The extra text follows the messages inside the same object, so it must be empty or begin with a
// comma.
std::string Prompted(const std::string& extra) {
    return R"({"messages":[{"role":"user","content":"error: x"}])" + extra + "}";
}

TEST(Chat, BodiesAreReadWithinTheBoundsOfTheApisBodies) {
    struct Case {
        const char* name;
        std::string body;
        int status;
        const char* says;
    };
    // The accepted rows must still find the error line in the message, so the added member may not
    // disturb the reading. In the last row the NUL follows a complete object and must be refused
    // as part of the text, not taken as its end.
    const Case cases[] = {
        {"plain", Prompted(""), 200, "1 error line(s)"},
        {"shallow nesting", Prompted(R"(,"n":[[[[]]]])"), 200, "1 error line(s)"},
        {"deep nesting", Prompted(",\"n\":" + std::string(100000, '[') + std::string(100000, ']')),
         400, "nested too deeply"},
        {"some values", Prompted(",\"n\":" + Zeros(5000)), 200, "1 error line(s)"},
        {"too many values", Prompted(",\"n\":" + Zeros(20000)), 400, "too many values"},
        {"not JSON", "{", 400, "not valid JSON"},
        {"a NUL byte", Prompted("") + std::string(1, '\0'), 400, "not valid JSON"},
    };
    for (const auto& c : cases) {
        auto reply = local::chat::Handle("token", Asking(c.body));
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->status, c.status) << c.name;
        EXPECT_NE(reply->body.find(c.says), std::string::npos) << c.name << ": " << reply->body;
    }
}

}  // namespace
