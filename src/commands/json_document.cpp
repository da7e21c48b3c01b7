#include "commands/json_document.h"

#include <fmt/format.h>
#include <nettle/base64.h>

#include <string>

#include "cli/flag_names.h"
#include "config/instant.h"
#include "console/colour.h"
#include "console/output.h"
#include "platform/http_error.h"
#include "util/utf8.h"

namespace commands {
namespace {

// The dump writes C0 controls as escapes but DEL, the C1 controls and the characters that reorder
// or break a line as they are, and a terminal showing the document would act on them. Outside
// strings a document is ASCII, so each one found is inside a string and becomes its escape.
std::string EscapeTerminalControls(const std::string& dumped) {
    std::string out;
    out.reserve(dumped.size());
    for (size_t i = 0; i < dumped.size(); ++i) {
        const auto byte = static_cast<unsigned char>(dumped[i]);
        const auto next = [&](size_t n) {
            return i + n < dumped.size() ? static_cast<unsigned char>(dumped[i + n]) : 0;
        };
        if (byte == 0x7f) {
            out += "\\u007f";
        } else if (byte == 0xC2 && next(1) >= 0x80 && next(1) < 0xA0) {
            out += fmt::format("\\u{:04x}", next(1));
            ++i;
        } else if (byte == 0xE2 && ((next(1) == 0x80 && next(2) >= 0xA8 && next(2) <= 0xAE) ||
                                    (next(1) == 0x81 && next(2) >= 0xA6 && next(2) <= 0xA9))) {
            out += fmt::format("\\u{:04x}", 0x2000 + ((next(1) & 0x3F) << 6) + (next(2) & 0x3F));
            i += 2;
        } else {
            out += dumped[i];
        }
    }
    return out;
}

}  // namespace

Form ChooseOutputForm(const cli::Context& flags) {
    if (!flags.Boolean(cli::flag::kJson)) return Form::Lines;
    console::SetOutput(console::Output::Document);
    console::PrintConfig(console::Colouring::Off);
    return Form::Json;
}

void PrintJson(const nlohmann::json& document) {
    // Texts from records and replies were checked as UTF-8 where they entered; a byte that slipped
    // through is replaced rather than ending the command after its work was done.
    console::PrintDocument(EscapeTerminalControls(
        document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

// The zone offset is folded in: 12:00 at +02:00 comes out as 10:00 UTC.
nlohmann::json UtcTime(std::string_view stamp) {
    const auto instant = config::ParseRfc3339(stamp);
    if (!instant) return nullptr;
    return config::FormatRfc3339(*instant);
}

void AddBody(nlohmann::json& document, std::string_view body) {
    if (util::IsValidUtf8(body)) {
        document["body"] = std::string(body);
        document["bodyBase64"] = nullptr;
        return;
    }
    // Base64 writes 4 characters for each started group of 3 bytes, so 4 bytes need 8 characters.
    // The raw encoder adds no terminating zero, so the string is exactly that long.
    std::string encoded(BASE64_ENCODE_RAW_LENGTH(body.size()), '\0');
    base64_encode_raw(reinterpret_cast<char*>(encoded.data()), body.size(),
                      reinterpret_cast<const uint8_t*>(body.data()));
    document["body"] = nullptr;
    document["bodyBase64"] = std::move(encoded);
}

nlohmann::json CapabilitiesJson(const config::FunctionConfig::CapabilitiesRecord& capabilities,
                                CapabilityKeys keys) {
    nlohmann::json document = nlohmann::json::object();
    config::ForEachCapability(
        capabilities, [&](std::string_view key, const auto& member, config::CapabilitySent sent) {
            if (keys == CapabilityKeys::All || sent == config::CapabilitySent::ToPlatform) {
                document[key] = member;
            }
        });
    return document;
}

nlohmann::json FunctionJson(const config::FunctionConfig& function) {
    return {
        {"id", function.ID},
        {"name", function.Name},
        {"description", function.Description},
        {"lang", function.Language},
        {"owner", function.Owner},
        {"capabilities", CapabilitiesJson(function.Capabilities, CapabilityKeys::All)},
        {"registered", function.Register},
    };
}

nlohmann::json ListJson(const platform::ListReply& list, const ListColumns& columns) {
    if (!list.decoded) platform::UnreadableReply();
    nlohmann::json results = nlohmann::json::array();
    for (size_t row = 0; row < list.size(); ++row) {
        nlohmann::json item = nlohmann::json::object();
        for (std::string_view key : columns.texts) item[key] = std::string(list.Text(row, key));
        for (std::string_view key : columns.integers) item[key] = list.Integer(row, key);
        for (std::string_view key : columns.booleans) item[key] = list.Boolean(row, key);
        for (std::string_view key : columns.times) item[key] = UtcTime(list.Text(row, key));
        results.push_back(std::move(item));
    }
    return {{"totalCount", list.Total()}, {"results", std::move(results)}};
}

}  // namespace commands
