#include "diagnostics/build_errors.h"

#include <nettle/base64.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "console/output.h"
#include "console/visible.h"
#include "diagnostics/prompt.h"
#include "net/ca_bundle.h"
#include "net/curl_library.h"
#include "settings/settings.h"

namespace diagnostics {
namespace {

// A failed build must end promptly even when the service never answers; a long log can take
// the model a while, so the whole exchange gets a minute and a half.
constexpr std::chrono::seconds kRequestLimit{90};
constexpr long kConnectLimitSeconds = 10;
// Explanations are a few kilobytes; anything far larger is not worth holding.
constexpr size_t kMaxReply = 4 * 1024 * 1024;

struct Sink {
    std::string body;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    if (sink->body.size() + bytes > kMaxReply) return 0;  // stops the transfer
    sink->body.append(data, bytes);
    return bytes;
}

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

struct Handle {
    net::curl::Library& lib;
    CURL* h;
    ~Handle() {
        if (h != nullptr) lib.easy_cleanup(h);
    }
};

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
    net::curl::Library& lib = net::curl::Get();
    Handle handle{lib, lib.easy_init()};
    if (handle.h == nullptr) return std::nullopt;
    CURL* h = handle.h;

    const std::string url = service.url + "/chat/completions";
    const std::string body = RequestBody(log);
    net::curl::HeaderList headers{lib};
    headers.Add("Authorization: Bearer " + service.token);
    headers.Add("Content-Type: application/json");
    headers.Add("Expect:");

    Sink sink;
    lib.easy_setopt(h, CURLOPT_URL, url.c_str());
    lib.easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    lib.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    lib.easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
    lib.easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    lib.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(h, CURLOPT_CONNECTTIMEOUT,
                    std::min<long>(kConnectLimitSeconds, service.limit.count()));
    lib.easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(service.limit.count()));

    if (net::curl::Perform(lib, h) != CURLE_OK) return std::nullopt;
    long status = 0;
    lib.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) return std::nullopt;
    return FirstChoice(sink.body);
}

void DisplayPotentialErrors(std::string_view log) {
    const auto service = ConfiguredService();
    if (!service) return;
    if (const auto answer = Explain(*service, log))
        console::Println(console::Visible(*answer, console::LineEnds::Keep));
}

void OutputBuildErrors(std::string_view log) {
    DisplayPotentialErrors(log);
}

}  // namespace diagnostics
