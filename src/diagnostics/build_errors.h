// Explains a failed image build: the build log goes to the chat-completions service with the
// prompt of prompt.h and the first answer comes back. Every failure is an empty answer.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace diagnostics {

struct Service {
    std::string url;    // base address; "/chat/completions" is appended
    std::string token;  // already decoded
    std::chrono::seconds limit;
};

// The configured service, or nothing when its token is missing or not Base64.
std::optional<Service> ConfiguredService();

// The configured service's explanation of `log`, or nothing when there is none.
std::optional<std::string> ExplainBuild(std::string_view log);

// The first choice's content, or nothing on any failure.
std::optional<std::string> Explain(const Service& service, std::string_view log);

// The request body: the model and one system message holding the filled prompt.
std::string RequestBody(std::string_view log);

}  // namespace diagnostics
