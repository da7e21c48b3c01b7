// The analysis request against the prompt as the service knows it, and the silent failures.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "commands/build_failure.h"
#include "diagnostics/build_errors.h"
#include "diagnostics/prompt.h"
#include "platform/loopback_peer.h"

namespace {

using platform_test::Answer;
using platform_test::LoopbackPeer;

// The prompt exactly as it must reach the service, tabs included.
constexpr std::string_view kExpectedTemplate =
    R"(You are an assistant that analyzes build output logs from a Docker container. The logs contain possible errors and warnings from various programming languages. Your task is to identify and explain the errors in the build output.

		**Languages involved may include:**
			- Golang
			- Python
			- Node.js
			- C#
			- Ruby
			- Rust
			- Other languages may appear as well, so be flexible.

			**Instructions:**
			1. **Identify Errors**: Look for compiler errors, runtime errors, dependency issues, missing files, syntax errors, and any other failure indicators.
			2. **Categorize by Language**: Where possible, categorize each error by the language responsible.
			3. **Explain Errors**: Explain each error in human-readable terms.
			4. **Suggest Fixes**: Suggest fixes where applicable.
			5. **Ignore Non-Essential Output**: Ignore warnings and non-critical messages unless they are relevant to the failure.

			**Input Build Log:**
			%s

			**Expected Output Format:**
			- **Detected Errors**:
				- **Language**: (e.g., Golang)
				- **Error Snippet**: The exact error snippet from the log.
				- **Explanation**: A human-readable explanation of the error.
				- **Suggested Fix**: A suggested fix, if any.
			- **Summary of Issues**:
				- Number of errors detected.
				- Common causes, if any.
				- Next steps.
			)";

std::string Expected(std::string_view log) {
    const size_t at = kExpectedTemplate.find("%s");
    std::string text(kExpectedTemplate.substr(0, at));
    text.append(log);
    text.append(kExpectedTemplate.substr(at + 2));
    return text;
}

diagnostics::Service At(const std::string& url, int seconds = 5) {
    return {url, "sk-test-token", std::chrono::seconds(seconds)};
}

std::string Header(const platform_test::Received& request, const std::string& name) {
    for (const auto& [key, value] : request.headers) {
        if (key == name) return value;
    }
    return "";
}

TEST(AnalysisRequest, CarriesModelOneSystemMessageAndTheLogUnchanged) {
    const std::vector<std::string> logs = {
        "",
        "#5 [2/4] RUN go build\n#5 0.31 main.go:3: undefined: x\n",
        "100% done %s %d {} {{.}} \\n \"quoted\" \t tab é\n",
    };
    for (const std::string& log : logs) {
        LoopbackPeer peer(200, R"({"choices":[{"message":{"content":"ok"}}]})");
        EXPECT_EQ(diagnostics::Explain(At(peer.Url()), log), "ok");
        const auto& requests = peer.Requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& request = requests[0];
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/chat/completions");
        EXPECT_EQ(Header(request, "Authorization"), "Bearer sk-test-token");
        EXPECT_EQ(Header(request, "Content-Type"), "application/json");

        const auto body = nlohmann::json::parse(request.body);
        const nlohmann::json expected = {
            {"model", "gpt-4o"},
            {"messages", {{{"role", "system"}, {"content", Expected(log)}}}},
        };
        EXPECT_EQ(body, expected) << "log: " << log;
        EXPECT_EQ(body["messages"][0]["content"].get<std::string>(), Expected(log));
    }
}

TEST(AnalysisRequest, EmptyLogLeavesOnlyTheIndentation) {
    const std::string prompt = diagnostics::FillPrompt("");
    EXPECT_NE(prompt.find("**Input Build Log:**\n\t\t\t\n\n"), std::string::npos);
    EXPECT_TRUE(prompt.ends_with("\n\t\t\t"));
}

TEST(AnalysisAnswer, FirstChoicePrintedWholeOrNothing) {
    struct Case {
        int status;
        std::string body;
        std::optional<std::string> answer;
    };
    const std::vector<Case> cases = {
        {200,
         R"({"choices":[{"message":{"content":"line 1\nline 2\n"}},{"message":{"content":"x"}}]})",
         "line 1\nline 2\n"},
        {200, R"({"choices":[]})", std::nullopt},
        {200, R"({"id":"x"})", std::nullopt},
        {200, R"({"choices":[{"message":{"content":null}}]})", std::nullopt},
        {200, "not json", std::nullopt},
        {401, R"({"error":{"message":"Incorrect API key provided"}})", std::nullopt},
        {500, R"({"choices":[{"message":{"content":"server error"}}]})", std::nullopt},
    };
    for (const Case& c : cases) {
        LoopbackPeer peer(c.status, c.body);
        EXPECT_EQ(diagnostics::Explain(At(peer.Url()), "log\n"), c.answer) << c.body;
    }
}

TEST(AnalysisAnswer, DroppedConnectionIsSilent) {
    LoopbackPeer peer(200, "", Answer::Drop);
    EXPECT_EQ(diagnostics::Explain(At(peer.Url()), "log\n"), std::nullopt);
}

// A service that takes the connection and never answers: the request gives up at its limit
// instead of holding the failed build open.
TEST(AnalysisAnswer, UnansweringServiceGivesUpAtTheLimit) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);  // the kernel completes the connection; nobody reads
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    EXPECT_EQ(diagnostics::Explain(At(url, 1), "log\n"), std::nullopt);
    close(listener);
}

TEST(AnalysisService, TokenComesFromItsBase64Setting) {
    struct Case {
        const char* encoded;
        std::optional<std::string> token;
    };
    const std::vector<Case> cases = {
        {"c2stdGVzdC10b2tlbg", "sk-test-token"},
        {"c2stdGVzdC10b2tlbg==", "sk-test-token"},
        {"", std::nullopt},
        {"not base64!", std::nullopt},
        {"c2sKdGVzdA", std::nullopt},  // "sk\ntest": would split the header line
    };
    for (const Case& c : cases) {
        setenv("VX_AI_TOKEN", c.encoded, 1);
        setenv("VX_AI_URL", "http://127.0.0.1:9/v1/", 1);
        const auto service = diagnostics::ConfiguredService();
        ASSERT_EQ(service.has_value(), c.token.has_value()) << c.encoded;
        if (service) {
            EXPECT_EQ(service->token, *c.token);
            EXPECT_EQ(service->url, "http://127.0.0.1:9/v1");
        }
    }
    unsetenv("VX_AI_TOKEN");
    unsetenv("VX_AI_URL");
}

// An escape placed in a build-log line can come back in the answer: the answer keeps its lines
// and tabs, and nothing in it reaches the terminal as a control sequence.
TEST(AnalysisAnswer, PrintedWithItsLinesButNoControlSequence) {
    // The answer as JSON text: its escapes are decoded into the controls themselves.
    const std::string content =
        R"(line 1\n\tindented \u001b]52;c;ZXZpbA==\u0007\n\u001b[2J\u009b2J\rforged\n)";
    LoopbackPeer peer(200, R"({"choices":[{"message":{"content":")" + content + R"("}}]})");
    setenv("VX_AI_TOKEN", "c2stdGVzdC10b2tlbg", 1);
    setenv("VX_AI_URL", peer.Url().c_str(), 1);
    testing::internal::CaptureStdout();
    commands::DisplayPotentialErrors("log\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "line 1\n\tindented \\x1b]52;c;ZXZpbA==\\x07\n\\x1b[2J\\u009b2J\\x0dforged\n\n");
    unsetenv("VX_AI_TOKEN");
    unsetenv("VX_AI_URL");
}

}  // namespace
