#include "platform/function_api.h"

#include <string_view>
#include <type_traits>
#include <vector>

#include "config/function_config.h"
#include "config/global_config.h"
#include "config/uuid.h"
#include "console/text.h"
#include "platform/client.h"
#include "platform/json_body.h"
#include "platform/reply_shapes.h"

namespace platform {
namespace {

RecordReply FetchFunction(const std::string& id) {
    const Reply reply = Call({"GET", ApiUrl("/v1/function/" + Segment(id))}, ConnectFailure::Fail);
    ExpectStatus(reply, 200);
    return DecodeRecord(reply.body, shapes::kFunction);
}

// The capabilities as the reply gives them; "sync" only when `sync` says so (GetFunction keeps
// the record's own).
enum class WithSync { Read, Kept };
void ReadCapabilities(const nlohmann::json& capabilities,
                      config::FunctionConfig::CapabilitiesRecord& record, WithSync sync) {
    config::ForEachCapability(
        record, [&](std::string_view key, auto& member, config::CapabilitySent) {
            if (static_cast<const void*>(&member) == &record.Sync && sync == WithSync::Kept) return;
            if constexpr (std::is_same_v<std::decay_t<decltype(member)>, bool>) {
                member = BooleanField(capabilities, key);
            } else {
                member = IntegerField(capabilities, key);
            }
        });
}

const nlohmann::json& CapabilitiesOf(const nlohmann::json& function) {
    static const nlohmann::json none = nlohmann::json::object();
    const nlohmann::json* capabilities = Field(function, "capabilities");
    return capabilities ? *capabilities : none;
}

}  // namespace

bool RegisterFunction(config::FunctionConfig& function) {
    // Register is one-way: a function is registered at most once, even when its ID got lost.
    if (function.Register) return true;
    const std::string body = JsonBody({{"name", function.Name},
                                       {"description", function.Description},
                                       {"type", std::string("DOCKER")},
                                       {"lang", console::ToUpper(function.Language)},
                                       {"timeout", function.Capabilities.Timeout}});
    const Reply reply = Call({"POST", ApiUrl("/v1/function/"), body}, ConnectFailure::Bang);
    ExpectStatus(reply, 201);
    const RecordReply record = DecodeRecord(reply.body, shapes::kId);
    function.ID = TextField(record.object, "id");
    function.Register = true;
    return record.decoded;
}

bool GetFunction(const std::string& id) {
    const RecordReply record = FetchFunction(id);
    const nlohmann::json& reply = record.object;
    config::FunctionConfig& function = config::Function();
    function.ID = id;
    function.Name = TextField(reply, "name");
    function.Description = TextField(reply, "description");
    function.Owner = config::Global().User.ID;
    function.UUID = config::NewUuid();
    function.Language = console::ToLower(TextField(reply, "lang"));
    ReadCapabilities(CapabilitiesOf(reply), function.Capabilities, WithSync::Kept);
    function.Register = true;
    return record.decoded;
}

bool SyncFunction(const std::string& id) {
    const RecordReply record = FetchFunction(id);
    const nlohmann::json& reply = record.object;
    config::FunctionConfig& function = config::Function();
    function.Name = TextField(reply, "name");
    function.Description = TextField(reply, "description");
    ReadCapabilities(CapabilitiesOf(reply), function.Capabilities, WithSync::Read);
    return record.decoded;
}

void EditFunction(const std::string& name, const std::string& description, int64_t timeout) {
    const std::string& id = config::Function().ID;
    // A function made offline exists only here until its first deploy registers it.
    if (id.empty()) return;
    const std::string body =
        JsonBody({{"name", name}, {"description", description}, {"timeout", timeout}});
    const Reply reply =
        Call({"PATCH", ApiUrl("/v1/function/" + Segment(id)), body}, ConnectFailure::Bang);
    ExpectStatus(reply, 204);
}

void EditCapabilities(const std::string& id,
                      const config::FunctionConfig::CapabilitiesRecord& settings) {
    std::vector<JsonMember> body;
    config::ForEachCapability(
        settings, [&](std::string_view key, const auto& member, config::CapabilitySent sent) {
            if (sent == config::CapabilitySent::ToPlatform) body.emplace_back(key, member);
        });
    const Reply reply =
        Call({"PUT", ApiUrl("/v1/function/" + Segment(id) + "/capabilities"), JsonBody(body)},
             ConnectFailure::Bang);
    ExpectStatus(reply, 204);
}

void DeleteFunction(const std::string& id) {
    const Reply reply =
        Call({"DELETE", ApiUrl("/v1/function/" + Segment(id))}, ConnectFailure::Fail);
    ExpectStatus(reply, 204);
}

void FunctionExists(const std::string& id) {
    const Reply reply =
        Call({"GET", ApiUrl("/v1/function/" + Segment(id) + "/check")}, ConnectFailure::Fail);
    ExpectStatus(reply, 200);
}

void RegisterImage(const std::string& tag, const std::vector<std::string>& architectures) {
    const std::string body = JsonBody({{"tag", tag}, {"arch", architectures}});
    const Reply reply =
        Call({"POST", ApiUrl("/v1/function/" + Segment(config::Function().ID) + "/runner"), body},
             ConnectFailure::Bang);
    ExpectStatus(reply, 201);
}

ListReply ListFunctions() {
    // The body goes as soon as it is decoded: a list holds about half of it.
    const Reply reply = Call({"GET", ApiUrl("/v1/function/list?limit=20")}, ConnectFailure::Bang);
    ExpectStatus(reply, 200);
    return DecodeList(reply.body, shapes::kFunctionList);
}

}  // namespace platform
