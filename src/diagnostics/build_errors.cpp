#include "diagnostics/build_errors.h"

#include <nettle/base64.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "diagnostics/prompt.h"
#include "net/exchange.h"
#include "settings/settings.h"

namespace diagnostics {
namespace {

// A failed build must end promptly even when the service never answers; a long log can take
// the model a while, hence a minute and a half unless VX_AI_LIMIT says otherwise.
constexpr std::chrono::seconds kDefaultLimit{90};
constexpr std::chrono::seconds kConnectLimit{10};
// Explanations are a few kilobytes; anything far larger is not worth holding.
constexpr size_t kMaxReply = 4 * 1024 * 1024;
// The service's own error message is shown on one line.
constexpr size_t kMaxDetail = 300;

std::optional<std::string> DecodeToken(std::string encoded) {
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

// Whole seconds above zero; anything else keeps the default.
std::chrono::seconds Limit() {
    const std::string text = settings::Get(settings::Key::AiLimit);
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0) {
        return kDefaultLimit;
    }
    return std::chrono::seconds(value);
}

std::optional<std::string> FirstChoice(const nlohmann::json& reply) {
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

// The error message of an OpenAI-style error body ({"error": {"message": ...}}), cut short.
std::string ErrorMessage(const std::string& body) {
    const auto reply = nlohmann::json::parse(body, nullptr, false);
    if (!reply.is_object()) return "";
    const auto error = reply.find("error");
    if (error == reply.end()) return "";
    std::string message;
    if (error->is_string()) {
        message = error->get<std::string>();
    } else if (error->is_object()) {
        const auto text = error->find("message");
        if (text != error->end() && text->is_string()) message = text->get<std::string>();
    }
    if (message.size() > kMaxDetail) {
        size_t cut = kMaxDetail;
        // Not inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xc0) == 0x80) --cut;
        message.resize(cut);
        message += "...";
    }
    return message;
}

bool IsBlank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

}  // namespace

std::string RequestBody(std::string_view model, std::string_view log) {
    nlohmann::json body = {
        {"model", model},
        {"messages", nlohmann::json::array({{{"role", "system"}, {"content", FillPrompt(log)}}})},
    };
    // The log is whatever the build printed: invalid UTF-8 is replaced rather than refused.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Origin(std::string_view url) {
    const size_t scheme = url.find("://");
    const size_t host_start = scheme == std::string_view::npos ? 0 : scheme + 3;
    size_t host_end = url.find_first_of("/?#", host_start);
    if (host_end == std::string_view::npos) host_end = url.size();
    std::string_view authority = url.substr(host_start, host_end - host_start);
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    return std::string(url.substr(0, host_start)) + std::string(authority);
}

Configured ConfiguredService() {
    const std::string encoded = settings::Get(settings::Key::AiToken);
    if (encoded.empty()) return {std::nullopt, NoAnswer::NoToken};
    auto token = DecodeToken(encoded);
    if (!token) return {std::nullopt, NoAnswer::BadToken};
    std::string url = settings::Get(settings::Key::AiUrl);
    while (!url.empty() && url.back() == '/') url.pop_back();
    if (url.empty()) return {std::nullopt, NoAnswer::NoAddress};
    return {
        Service{std::move(url), std::move(*token), settings::Get(settings::Key::AiModel), Limit()},
        NoAnswer::None};
}

Analysis Explain(const Service& service, std::string_view log) {
    Analysis analysis;
    analysis.origin = Origin(service.url);
    analysis.limit = service.limit;
    if (IsBlank(log)) {
        analysis.reason = NoAnswer::EmptyLog;
        return analysis;
    }
    const std::string body = RequestBody(service.model, log);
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
    if (reply.failure == net::Failure::Connect) {
        analysis.reason = NoAnswer::Unreachable;
        analysis.detail = reply.failure_text;
    } else if (reply.failure == net::Failure::TimedOut) {
        analysis.reason = NoAnswer::TimedOut;
    } else if (reply.status == 0) {
        // Taken, then closed without a reply.
        analysis.reason = NoAnswer::Unreachable;
        analysis.detail = reply.failure_text;
    } else if (reply.state != net::BodyState::Whole) {
        analysis.reason = NoAnswer::Incomplete;
    } else if (reply.status < 200 || reply.status > 299) {
        analysis.reason = NoAnswer::ErrorReply;
        analysis.status = reply.status;
        analysis.detail = ErrorMessage(reply.body);
    } else {
        analysis.answer = FirstChoice(nlohmann::json::parse(reply.body, nullptr, false));
        if (!analysis.answer) analysis.reason = NoAnswer::NoChoices;
    }
    return analysis;
}

Analysis ExplainBuild(std::string_view log) {
    const Configured configured = ConfiguredService();
    if (!configured.service) {
        Analysis analysis;
        // An empty log needs no service: that is the first thing to say.
        analysis.reason = IsBlank(log) ? NoAnswer::EmptyLog : configured.missing;
        return analysis;
    }
    return Explain(*configured.service, log);
}

}  // namespace diagnostics
