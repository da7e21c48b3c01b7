// The analysis request against the prompt as the service knows it, and what is said when no
// explanation comes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

diagnostics::Service At(const std::string& url, int seconds = 5, std::string model = "gpt-4o") {
    return {url, "sk-test-token", std::move(model), std::chrono::seconds(seconds)};
}

std::string Header(const platform_test::Received& request, const std::string& name) {
    for (const auto& [key, value] : request.headers) {
        if (key == name) return value;
    }
    return "";
}

// A loopback port that refuses connections for as long as the socket lives: bound, never
// listening, so no other program can take it meanwhile.
class RefusingPort {
  public:
    RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }
    ~RefusingPort() { close(fd_); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    const std::string& Url() const { return url_; }

  private:
    int fd_;
    std::string url_;
};

// A service that takes connections (the kernel completes them) and never reads or answers.
class SilentService {
  public:
    SilentService() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd_, 4);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }
    ~SilentService() { close(fd_); }
    SilentService(const SilentService&) = delete;
    SilentService& operator=(const SilentService&) = delete;
    const std::string& Url() const { return url_; }

  private:
    int fd_;
    std::string url_;
};

// Sets the analysis settings for one scope and puts back what was there.
class AnalysisSettings {
  public:
    AnalysisSettings(const char* token, const std::string& url, const char* limit = nullptr,
                     const char* model = nullptr) {
        Set("VX_AI_TOKEN", token);
        Set("VX_AI_URL", url.c_str());
        Set("VX_AI_LIMIT", limit);
        Set("VX_AI_MODEL", model);
    }
    ~AnalysisSettings() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    AnalysisSettings(const AnalysisSettings&) = delete;
    AnalysisSettings& operator=(const AnalysisSettings&) = delete;

  private:
    void Set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(AnalysisRequest, CarriesModelOneSystemMessageAndTheLogUnchanged) {
    const std::vector<std::string> logs = {
        "#5 [2/4] RUN go build\n#5 0.31 main.go:3: undefined: x\n",
        "100% done %s %d {} {{.}} \\n \"quoted\" \t tab é\n",
    };
    for (const std::string model : {"gpt-4o", "Qwen/Qwen2.5-0.5B-Instruct"}) {
        for (const std::string& log : logs) {
            LoopbackPeer peer(200, R"({"choices":[{"message":{"content":"ok"}}]})");
            const diagnostics::Analysis analysis =
                diagnostics::Explain(At(peer.Url(), 5, model), log);
            EXPECT_EQ(analysis.answer, "ok");
            EXPECT_EQ(analysis.reason, diagnostics::NoAnswer::None);
            const auto& requests = peer.Requests();
            ASSERT_EQ(requests.size(), 1u);
            const auto& request = requests[0];
            EXPECT_EQ(request.method, "POST");
            EXPECT_EQ(request.target, "/chat/completions");
            EXPECT_EQ(Header(request, "Authorization"), "Bearer sk-test-token");
            EXPECT_EQ(Header(request, "Content-Type"), "application/json");

            const auto body = nlohmann::json::parse(request.body);
            const nlohmann::json expected = {
                {"model", model},
                {"messages", {{{"role", "system"}, {"content", Expected(log)}}}},
            };
            EXPECT_EQ(body, expected) << "log: " << log;
            EXPECT_EQ(body["messages"][0]["content"].get<std::string>(), Expected(log));
        }
    }
}

TEST(AnalysisRequest, TheModelIsASettingWithTheUsualDefault) {
    {
        AnalysisSettings settings("c2stdGVzdC10b2tlbg", "http://127.0.0.1:9/v1");
        EXPECT_EQ(diagnostics::ConfiguredService().service->model, "gpt-4o");
    }
    AnalysisSettings settings("c2stdGVzdC10b2tlbg", "http://127.0.0.1:9/v1", nullptr,
                              "HuggingFaceTB/SmolLM2-135M-Instruct");
    EXPECT_EQ(diagnostics::ConfiguredService().service->model,
              "HuggingFaceTB/SmolLM2-135M-Instruct");
}

TEST(AnalysisRequest, EmptyLogLeavesOnlyTheIndentation) {
    const std::string prompt = diagnostics::FillPrompt("");
    EXPECT_NE(prompt.find("**Input Build Log:**\n\t\t\t\n\n"), std::string::npos);
    EXPECT_TRUE(prompt.ends_with("\n\t\t\t"));
}

// Nothing to explain is not sent: the service would explain the bare prompt instead.
TEST(AnalysisRequest, AnEmptyLogSendsNothing) {
    for (const char* log : {"", "\n", "\n \t\r\n"}) {
        LoopbackPeer peer(200, R"({"choices":[{"message":{"content":"made up"}}]})");
        const diagnostics::Analysis analysis = diagnostics::Explain(At(peer.Url()), log);
        EXPECT_EQ(analysis.answer, std::nullopt);
        EXPECT_EQ(analysis.reason, diagnostics::NoAnswer::EmptyLog);
        EXPECT_TRUE(peer.Requests().empty()) << '"' << log << '"';
    }
    // Said before anything about the service: an empty log needs none.
    AnalysisSettings unset(nullptr, "");
    EXPECT_EQ(diagnostics::ExplainBuild("").reason, diagnostics::NoAnswer::EmptyLog);
}

TEST(AnalysisAnswer, FirstChoiceOrWhyThereIsNone) {
    using diagnostics::NoAnswer;
    struct Case {
        int status;
        std::string body;
        std::optional<std::string> answer;
        NoAnswer reason;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {200,
         R"({"choices":[{"message":{"content":"line 1\nline 2\n"}},{"message":{"content":"x"}}]})",
         "line 1\nline 2\n", NoAnswer::None, ""},
        {200, R"({"choices":[]})", std::nullopt, NoAnswer::NoChoices, ""},
        {200, R"({"id":"x"})", std::nullopt, NoAnswer::NoChoices, ""},
        {200, R"({"choices":[{"message":{"content":null}}]})", std::nullopt, NoAnswer::NoChoices,
         ""},
        {200, "not json", std::nullopt, NoAnswer::NoChoices, ""},
        {401, R"({"error":{"message":"Incorrect API key provided"}})", std::nullopt,
         NoAnswer::ErrorReply, "Incorrect API key provided"},
        {404, R"({"error":"model 'gpt-4o' not found"})", std::nullopt, NoAnswer::ErrorReply,
         "model 'gpt-4o' not found"},
        {500, R"({"choices":[{"message":{"content":"server error"}}]})", std::nullopt,
         NoAnswer::ErrorReply, ""},
        {502, "<html>Bad Gateway</html>", std::nullopt, NoAnswer::ErrorReply, ""},
        {400, R"({"error":{"message":")" + std::string(1000, 'm') + R"("}})", std::nullopt,
         NoAnswer::ErrorReply, std::string(300, 'm') + "..."},
    };
    for (const Case& c : cases) {
        LoopbackPeer peer(c.status, c.body);
        const diagnostics::Analysis analysis = diagnostics::Explain(At(peer.Url()), "log\n");
        EXPECT_EQ(analysis.answer, c.answer) << c.body;
        EXPECT_EQ(analysis.reason, c.reason) << c.body;
        EXPECT_EQ(analysis.detail, c.detail) << c.body;
        EXPECT_EQ(analysis.status, c.reason == NoAnswer::ErrorReply ? c.status : 0) << c.body;
        EXPECT_EQ(analysis.origin, peer.Url());
    }
}

TEST(AnalysisAnswer, ADroppedConnectionOrARefusedOneIsUnreachable) {
    {
        LoopbackPeer peer(200, "", Answer::Drop);
        const diagnostics::Analysis analysis = diagnostics::Explain(At(peer.Url()), "log\n");
        EXPECT_EQ(analysis.answer, std::nullopt);
        EXPECT_EQ(analysis.reason, diagnostics::NoAnswer::Unreachable);
    }
    const RefusingPort refusing;
    const diagnostics::Analysis analysis = diagnostics::Explain(At(refusing.Url()), "log\n");
    EXPECT_EQ(analysis.reason, diagnostics::NoAnswer::Unreachable);
    EXPECT_FALSE(analysis.detail.empty());
    EXPECT_EQ(analysis.detail.find("127.0.0.1"), std::string::npos) << analysis.detail;
}

// A service that takes the connection and never answers: the request gives up at its limit
// instead of holding the failed build open, and says which limit that was.
TEST(AnalysisAnswer, UnansweringServiceGivesUpAtTheLimit) {
    const SilentService silent;
    const auto began = std::chrono::steady_clock::now();
    const diagnostics::Analysis analysis = diagnostics::Explain(At(silent.Url(), 1), "log\n");
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(900));
    EXPECT_EQ(analysis.answer, std::nullopt);
    EXPECT_EQ(analysis.reason, diagnostics::NoAnswer::TimedOut);
    EXPECT_EQ(analysis.limit, std::chrono::seconds(1));
}

TEST(AnalysisService, TokenComesFromItsBase64Setting) {
    using diagnostics::NoAnswer;
    struct Case {
        const char* encoded;
        std::optional<std::string> token;
        NoAnswer missing;
    };
    const std::vector<Case> cases = {
        {"c2stdGVzdC10b2tlbg", "sk-test-token", NoAnswer::None},
        {"c2stdGVzdC10b2tlbg==", "sk-test-token", NoAnswer::None},
        {nullptr, std::nullopt, NoAnswer::NoToken},
        {"", std::nullopt, NoAnswer::NoToken},
        {"not base64!", std::nullopt, NoAnswer::BadToken},
        {"c2sKdGVzdA", std::nullopt, NoAnswer::BadToken},  // "sk\ntest": would split the header
    };
    for (const Case& c : cases) {
        AnalysisSettings settings(c.encoded, "http://127.0.0.1:9/v1/");
        const diagnostics::Configured configured = diagnostics::ConfiguredService();
        ASSERT_EQ(configured.service.has_value(), c.token.has_value()) << c.encoded;
        EXPECT_EQ(configured.missing, c.missing) << c.encoded;
        if (configured.service) {
            EXPECT_EQ(configured.service->token, *c.token);
            EXPECT_EQ(configured.service->url, "http://127.0.0.1:9/v1");
        }
    }
    AnalysisSettings no_address("c2stdGVzdC10b2tlbg", "");
    EXPECT_EQ(diagnostics::ConfiguredService().missing, NoAnswer::NoAddress);
}

TEST(AnalysisService, TheTimeLimitIsASettingInWholeSeconds) {
    const struct {
        const char* limit;
        long seconds;
    } cases[] = {{nullptr, 90}, {"5", 5},    {"600", 600}, {"0", 90},
                 {"-3", 90},    {"2.5", 90}, {"soon", 90}, {"", 90}};
    for (const auto& c : cases) {
        AnalysisSettings settings("c2stdGVzdC10b2tlbg", "http://127.0.0.1:9/v1", c.limit);
        EXPECT_EQ(diagnostics::ConfiguredService().service->limit.count(), c.seconds)
            << (c.limit ? c.limit : "(unset)");
    }
}

TEST(AnalysisService, TheOriginShownHoldsNoCredentialOrPath) {
    const struct {
        const char* url;
        const char* origin;
    } cases[] = {
        {"https://api.openai.com/v1", "https://api.openai.com"},
        {"http://127.0.0.1:8000/v1", "http://127.0.0.1:8000"},
        {"https://user:secret@proxy.example:8443/v1?key=secret", "https://proxy.example:8443"},
        {"http://[::1]:9/v1", "http://[::1]:9"},
        {"host.example", "host.example"},
    };
    for (const auto& c : cases) EXPECT_EQ(diagnostics::Origin(c.url), c.origin) << c.url;
}

// An escape placed in a build-log line can come back in the answer: the answer keeps its lines
// and tabs, and nothing in it reaches the terminal as a control sequence.
TEST(AnalysisAnswer, PrintedWithItsLinesButNoControlSequence) {
    // The answer as JSON text: its escapes are decoded into the controls themselves.
    const std::string content =
        R"(line 1\n\tindented \u001b]52;c;ZXZpbA==\u0007\n\u001b[2J\u009b2J\rforged\n)";
    LoopbackPeer peer(200, R"({"choices":[{"message":{"content":")" + content + R"("}}]})");
    AnalysisSettings settings("c2stdGVzdC10b2tlbg", peer.Url());
    testing::internal::CaptureStdout();
    commands::DisplayPotentialErrors("log\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "line 1\n\tindented \\x1b]52;c;ZXZpbA==\\x07\n\\x1b[2J\\u009b2J\\x0dforged\n\n");
}

// Without an explanation the build's own error lines are shown, escaped, and one line says why
// none came.
TEST(AnalysisAnswer, WithoutOneTheErrorLinesAndTheReasonAreShown) {
    const std::string log =
        "#1 [internal] load build definition from Dockerfile\n"
        "#1 DONE 0.0s\n"
        "#5 [3/3] RUN python -m py_compile handler.py\n"
        "#5 0.512 handler.py:3: SyntaxError: \x1b[2Jinvalid syntax\n"
        "#5 ERROR: process \"/bin/sh -c python\" did not complete successfully: exit code: 1\n"
        "ERROR: failed to solve: process \"/bin/sh -c python\" did not complete successfully\n";
    const std::string lines =
        "📜 The build's error lines:\n"
        "   #5 [3/3] RUN python -m py_compile handler.py\n"
        "   #5 0.512 handler.py:3: SyntaxError: \\x1b[2Jinvalid syntax\n"
        "   #5 ERROR: process \"/bin/sh -c python\" did not complete successfully: exit code: 1\n"
        "   ERROR: failed to solve: process \"/bin/sh -c python\" did not complete successfully\n";
    LoopbackPeer peer(401, R"({"error":{"message":"Incorrect API key\u001b[2J provided"}})");
    AnalysisSettings settings("c2stdGVzdC10b2tlbg", peer.Url() + "/v1");
    testing::internal::CaptureStdout();
    commands::DisplayPotentialErrors(log);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              lines +
                  "🤖 No error report: the analysis service answered with status 401 "
                  "(Incorrect API key\\x1b[2J provided) → " +
                  peer.Url() + "\n");

    AnalysisSettings no_token(nullptr, peer.Url());
    testing::internal::CaptureStdout();
    commands::DisplayPotentialErrors(log);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              lines + "🤖 No error report: no analysis service token is set (VX_AI_TOKEN)\n");

    testing::internal::CaptureStdout();
    commands::DisplayPotentialErrors("");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "🤖 No error report: the build printed nothing to explain\n");
}

TEST(NoAnalysisLine, SaysWhyForEachReason) {
    using diagnostics::NoAnswer;
    const auto line = [](NoAnswer reason, long status = 0, std::string detail = "") {
        diagnostics::Analysis analysis;
        analysis.reason = reason;
        analysis.status = status;
        analysis.detail = std::move(detail);
        analysis.origin = "https://ai.example";
        analysis.limit = std::chrono::seconds(90);
        return commands::NoAnalysisLine(analysis);
    };
    const std::string head = "🤖 No error report: ";
    EXPECT_EQ(line(NoAnswer::None), "");
    EXPECT_EQ(line(NoAnswer::BadToken),
              head + "the analysis service token (VX_AI_TOKEN) is not a token in Base64");
    EXPECT_EQ(line(NoAnswer::NoAddress), head + "no analysis service address is set (VX_AI_URL)");
    EXPECT_EQ(line(NoAnswer::Unreachable, 0, "Couldn't connect to server"),
              head +
                  "the analysis service could not be reached (Couldn't connect to server) → "
                  "https://ai.example");
    EXPECT_EQ(line(NoAnswer::TimedOut),
              head +
                  "the analysis service did not answer within 90 s (VX_AI_LIMIT) → "
                  "https://ai.example");
    EXPECT_EQ(line(NoAnswer::ErrorReply, 503),
              head + "the analysis service answered with status 503 → https://ai.example");
    EXPECT_EQ(line(NoAnswer::Incomplete),
              head + "the analysis service's answer did not arrive whole → https://ai.example");
    EXPECT_EQ(line(NoAnswer::NoChoices),
              head + "the analysis service's answer held no explanation → https://ai.example");
}

}  // namespace
