#pragma once
// A stand-in for the chat-completions service that explains failed builds: POST
// /ai/v1/chat/completions answers, without any model, with the error lines it finds in the
// build log of the prompt, in the service's reply shape and plainly marked as vexa-local's.
#include <optional>
#include <string>

#include "http/message.h"

namespace local::chat {

inline constexpr const char* kPath = "/ai/v1/chat/completions";
inline constexpr const char* kDefaultToken = "vexa-local-ai-token";

// Answers requests on kPath, or nullopt for other paths. `token` is the bearer token to accept.
std::optional<http::Response> Handle(const std::string& token, const http::Request& request);

// The answer's text for a prompt holding a build log.
std::string Explain(const std::string& prompt);

}  // namespace local::chat
