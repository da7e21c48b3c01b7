#include "commands/json_document.h"

#include <nettle/base64.h>

#include <string>

#include "config/instant.h"
#include "console/colour.h"
#include "console/output.h"
#include "platform/http_error.h"
#include "util/utf8.h"

namespace commands {

Form OutputForm(const cli::Context& flags) {
    if (!flags.Boolean("json")) return Form::Lines;
    console::SetOutput(console::Output::Document);
    console::PrintConfig(false);
    return Form::Json;
}

void PrintJson(const nlohmann::json& document) {
    // Texts from records and replies were checked as UTF-8 where they entered; a byte that slipped
    // through is replaced rather than ending the command after its work was done.
    console::PrintDocument(document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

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
    std::string encoded(BASE64_ENCODE_RAW_LENGTH(body.size()), '\0');
    base64_encode_raw(reinterpret_cast<char*>(encoded.data()), body.size(),
                      reinterpret_cast<const uint8_t*>(body.data()));
    document["body"] = nullptr;
    document["bodyBase64"] = std::move(encoded);
}

nlohmann::json FunctionJson(const config::FunctionConfig& function) {
    const auto& caps = function.Capabilities;
    return {
        {"id", function.ID},
        {"name", function.Name},
        {"description", function.Description},
        {"lang", function.Language},
        {"owner", function.Owner},
        {"capabilities",
         {{"timeout", caps.Timeout},
          {"cpuCount", caps.CPUCount},
          {"memSize", caps.MemSize},
          {"networkLatency", caps.NetworkLatency},
          {"privileged", caps.Privileged},
          {"selfHosted", caps.SelfHosted},
          {"sync", caps.Sync}}},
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
