// Explains a failed image build: the build log goes to the chat-completions service with the
// prompt of prompt.h and the first answer comes back, or why none came.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace diagnostics {

struct Service {
    std::string url;    // base address; "/chat/completions" is appended
    std::string token;  // already decoded
    std::string model;
    std::chrono::seconds limit;  // for the whole exchange, its connection included
};

// Why a failed build got no explanation.
enum class NoAnswer {
    None,         // there is one
    EmptyLog,     // the build printed nothing: no request is sent
    NoToken,      // VX_AI_TOKEN is empty
    BadToken,     // VX_AI_TOKEN is not Base64 of a token that fits a header line
    NoAddress,    // VX_AI_URL is empty
    Unreachable,  // no connection to the service
    TimedOut,     // no whole answer within the limit
    ErrorReply,   // a status outside 2xx
    Incomplete,   // the connection ended before the whole answer, or it was too large
    NoChoices,    // a successful answer without a first choice's text
};

struct Analysis {
    std::optional<std::string> answer;  // the first choice's content, as the service sent it
    NoAnswer reason = NoAnswer::None;
    long status = 0;     // of an ErrorReply
    std::string detail;  // the service's own error message, or libcurl's words; unescaped
    std::string origin;  // "scheme://host:port" of the service, when one is configured
    std::chrono::seconds limit{0};
};

// The configured service, or why there is none (NoToken, BadToken, NoAddress).
struct Configured {
    std::optional<Service> service;
    NoAnswer missing = NoAnswer::None;
};
Configured ConfiguredService();

// The configured service's explanation of `log`.
Analysis ExplainBuild(std::string_view log);

// The service's explanation of `log`. A log of nothing but white space is not sent: there is
// nothing to explain, and the answer to the bare prompt would read like an explanation.
Analysis Explain(const Service& service, std::string_view log);

// The request body: the model and one system message holding the filled prompt.
std::string RequestBody(std::string_view model, std::string_view log);

// "scheme://host[:port]" of `url`: no user name, password, path or query.
std::string Origin(std::string_view url);

}  // namespace diagnostics
