// The JSON form of a command (--json): one document on standard output and nothing else.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

#include "cli/command.h"
#include "config/function_config.h"
#include "platform/reply_json.h"

namespace commands {

// How a command shows its outcome: as lines, or as one JSON document (--json).
enum class Form { Lines, Json };

// Chooses the form --json asks for and sets the process-wide console for it, which is why an
// action calls it first, before it prints anything: with Form::Json every line printed after it
// is held back (shown on standard error if the command fails), colour is off even on a terminal
// and nothing is asked. The action keeps the form it returns and, where it shows its outcome,
// chooses by it between the lines (listings.h) and PrintJson, or passes it to the helper that does.
Form ChooseOutputForm(const cli::Context& flags);

// Writes `document` as the command's one JSON document. Every control character (C0, DEL, C1)
// and every character that reorders or breaks a line is written as a \u escape, so the document
// stays inert on a terminal.
void PrintJson(const nlohmann::json& document);

// An RFC 3339 time stamp written again in UTC; null when it does not parse.
nlohmann::json UtcTime(std::string_view stamp);

// `body` under "body" when it is UTF-8 text, otherwise under "bodyBase64" (the other is null).
void AddBody(nlohmann::json& document, std::string_view body);

// Which capabilities a document shows: all the record holds, or those a request sends (the
// network latency is the platform's to measure).
enum class CapabilityKeys { All, Sent };

// The capabilities under the platform's names, taken from the record's one list of them.
nlohmann::json CapabilitiesJson(const config::FunctionConfig::CapabilitiesRecord& capabilities,
                                CapabilityKeys keys);

// A function record as the platform names its fields.
nlohmann::json FunctionJson(const config::FunctionConfig& function);

// A list reply: "totalCount" and the rows of "results", each row's members as named in `texts`,
// `integers` and `booleans` (missing ones null). Times in `times` are written in UTC. A reply
// that could not be decoded ends the process: the document would show it as an empty list.
struct ListColumns {
    std::initializer_list<std::string_view> texts;
    std::initializer_list<std::string_view> integers = {};
    std::initializer_list<std::string_view> booleans = {};
    std::initializer_list<std::string_view> times = {};
};
nlohmann::json ListJson(const platform::ListReply& list, const ListColumns& columns);

}  // namespace commands
