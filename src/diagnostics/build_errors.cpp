#include "diagnostics/build_errors.h"

#include <nettle/base64.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "diagnostics/prompt.h"
#include "net/exchange.h"
#include "settings/settings.h"

namespace diagnostics {
namespace {

// A failed build must end promptly even when the service never answers; a long log can take
// the model a while, so the whole exchange gets a minute and a half.
constexpr std::chrono::seconds kRequestLimit{90};
constexpr std::chrono::seconds kConnectLimit{10};
// Explanations are a few kilobytes; anything far larger is not worth holding.
constexpr size_t kMaxReply = 4 * 1024 * 1024;

std::optional<std::string> DecodeToken(std::string encoded) {
    if (encoded.empty()) return std::nullopt;
    // Tokens are kept without their trailing "=": the decoder wants whole groups.
    if (encoded.find('=') == std::string::npos) encoded.append((4 - encoded.size() % 4) % 4, '=');
    base64_decode_ctx ctx;
    base64_decode_init(&ctx);
    std::string token(BASE64_DECODE_LENGTH(encoded.size()), '\0');
    size_t length = token.size();
    if (!base64_decode_update(&ctx, &length, reinterpret_cast<uint8_t*>(token.data()),
                              encoded.size(), encoded.data()) ||
        !base64_decode_final(&ctx)) {
        return std::nullopt;
    }
    token.resize(length);
    // The token becomes a header line: a byte that could end or split it is refused.
    const bool printable = std::all_of(token.begin(), token.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7f;
    });
    if (token.empty() || !printable) return std::nullopt;
    return token;
}

std::optional<std::string> FirstChoice(const std::string& body) {
    const auto reply = nlohmann::json::parse(body, nullptr, false);
    if (!reply.is_object()) return std::nullopt;
    const auto choices = reply.find("choices");
    if (choices == reply.end() || !choices->is_array() || choices->empty()) return std::nullopt;
    const auto& first = choices->front();
    if (!first.is_object()) return std::nullopt;
    const auto message = first.find("message");
    if (message == first.end() || !message->is_object()) return std::nullopt;
    const auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return std::nullopt;
    return content->get<std::string>();
}

}  // namespace

std::string RequestBody(std::string_view log) {
    nlohmann::json body = {
        {"model", "gpt-4o"},
        {"messages", nlohmann::json::array({{{"role", "system"}, {"content", FillPrompt(log)}}})},
    };
    // The log is whatever the build printed: invalid UTF-8 is replaced rather than refused.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Service> ConfiguredService() {
    auto token = DecodeToken(settings::Get(settings::Key::AiToken));
    if (!token) return std::nullopt;
    std::string url = settings::Get(settings::Key::AiUrl);
    while (!url.empty() && url.back() == '/') url.pop_back();
    if (url.empty()) return std::nullopt;
    return Service{std::move(url), std::move(*token), kRequestLimit};
}

std::optional<std::string> Explain(const Service& service, std::string_view log) {
    const std::string body = RequestBody(log);
    net::Request request;
    request.method = "POST";
    request.url = service.url + "/chat/completions";
    request.headers = {"Authorization: Bearer " + service.token, "Content-Type: application/json"};
    request.body = body;
    request.max_body = kMaxReply;
    request.limits = {std::min<std::chrono::milliseconds>(kConnectLimit, service.limit),
                      service.limit};
    net::Session session;
    const net::Reply reply = net::Exchange(session, request);
    if (reply.state != net::BodyState::Whole) return std::nullopt;
    if (reply.status < 200 || reply.status > 299) return std::nullopt;
    return FirstChoice(reply.body);
}

std::optional<std::string> ExplainBuild(std::string_view log) {
    const auto service = ConfiguredService();
    if (!service) return std::nullopt;
    return Explain(*service, log);
}

}  // namespace diagnostics
