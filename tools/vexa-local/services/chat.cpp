#include "services/chat.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "http/json_body.h"
#include "http/replies.h"

namespace local::chat {
namespace {

http::Response ServiceError(int status, std::string_view message) {
    return replies::Json(status, {{"error", {{"message", message}, {"type", "invalid_request"}}}});
}

// The log sits between the prompt's "Input Build Log" heading and its next heading.
std::string_view LogOf(std::string_view prompt) {
    constexpr std::string_view kStart = "**Input Build Log:**\n";
    constexpr std::string_view kEnd = "**Expected Output Format:**";
    const size_t start = prompt.find(kStart);
    if (start == std::string_view::npos) return prompt;
    std::string_view log = prompt.substr(start + kStart.size());
    // The search runs from the back, so a log that itself prints this heading is not cut at that
    // point; with no such heading the log runs to the end of the prompt.
    const size_t end = log.rfind(kEnd);
    if (end != std::string_view::npos) log = log.substr(0, end);
    return log;
}

bool IsErrorLine(std::string_view line) {
    std::string lower(line);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A word counts anywhere in the line, so "Undefined reference" matches and so does "0 errors".
    for (std::string_view word : {"error", "failed", "undefined", "cannot", "not found", "fatal"}) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::string Explain(const std::string& prompt) {
    std::vector<std::string_view> errors;
    // A build log may hold hundreds of thousands of lines: each is looked up once.
    std::unordered_set<std::string_view> seen;
    std::string_view log = LogOf(prompt);
    while (!log.empty()) {
        const size_t end = log.find('\n');
        std::string_view trimmed = Trim(log.substr(0, end));
        // For "a\nb" the first pass drops two characters, the line and its break. The last line
        // has no break, so `end` is npos and the whole rest goes, which ends the loop.
        log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
        // Trimming comes first, so the same message at two indents is listed once, at the place
        // where it first appeared.
        if (!trimmed.empty() && IsErrorLine(trimmed) && seen.insert(trimmed).second) {
            errors.push_back(trimmed);
        }
    }
    std::string out =
        "🧪 vexa-local build analysis (the local platform's stand-in, no AI model)\n";
    out += "**Detected Errors**\n";
    if (errors.empty()) out += "- no error lines found in the build log\n";
    for (size_t i = 0; i < errors.size(); ++i) {
        out += std::to_string(i + 1) + ". `";
        out += errors[i];
        out += "`\n";
    }
    out += "**Summary of Issues**\n";
    out += "- " + std::to_string(errors.size()) + " error line(s) detected";
    return out;
}

std::optional<http::Response> Handle(const std::string& token, const http::Request& request) {
    if (request.path != kPath) return std::nullopt;
    if (request.method != "POST") return replies::MethodNotAllowed("POST");
    const std::string* auth = request.Find("Authorization");
    if (!auth || *auth != "Bearer " + token) {
        return ServiceError(401, "Incorrect API key provided");
    }
    // One analysis at a time: the parsed body, the lines found and the answer take several times
    // the body's size, outside the budget the body itself is held in.
    static std::mutex working;
    std::lock_guard lock(working);
    // Read as the API reads its bodies, so that the text's nesting and the number of its values,
    // and with them the memory that parsing takes, stay bounded.
    auto parsed = json_body::Parse(request.body);
    if (!parsed) {
        auto bound = json_body::OutOfBounds(request.body);
        return ServiceError(400, bound.empty() ? "the body is not valid JSON" : bound);
    }
    const auto& body = *parsed;
    const nlohmann::json* content = nullptr;
    if (body.is_object() && body.contains("messages") && body["messages"].is_array() &&
        !body["messages"].empty() && body["messages"][0].is_object()) {
        const auto& first = body["messages"][0];
        if (first.contains("content") && first["content"].is_string()) content = &first["content"];
    }
    if (!content) return ServiceError(400, "messages[0].content must be a text");
    nlohmann::json message = {{"role", "assistant"}};
    // Moved in, not copied: the answer may be about as long as the log.
    message["content"] = Explain(content->get_ref<const std::string&>());
    nlohmann::json choice = {{"index", 0}, {"finish_reason", "stop"}};
    choice["message"] = std::move(message);
    nlohmann::json reply = {
        {"id", "chatcmpl-vexa-local"},
        {"object", "chat.completion"},
        {"model", body.contains("model") && body["model"].is_string() ? body["model"] : "gpt-4o"},
    };
    reply["choices"] = nlohmann::json::array();
    reply["choices"].push_back(std::move(choice));
    return replies::Json(200, reply);
}

}  // namespace local::chat
