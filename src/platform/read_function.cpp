/*
 * Copies a function's details from the platform into the current function's record in memory.
 * GetFunction and SyncFunction share the fetch and the capability reader; the first also sets up
 * identity and registration, the second leaves those alone. Both fetch before touching the record,
 * so a failed request ends the process with the record unchanged.
 */
#include "config/function_config.h"
#include "config/global_config.h"
#include "config/uuid.h"
#include "console/text.h"
#include "platform/client.h"
#include "platform/function_api.h"
#include "platform/reply_shapes.h"

#include <string_view>
#include <type_traits>

namespace platform {
namespace {

nlohmann::json FetchFunction(const std::string& id) {
    const Reply reply = Call({"GET", ApiUrl("/v1/function/" + Segment(id))}, ConnectFailure::Fail);
    ExpectStatus(reply, 200);
    return DecodeReply(reply.body, shapes::kFunction);
}

// The capabilities as the reply gives them; "sync" only when `sync` says so (GetFunction keeps
// the record's own).
enum class WithSync { Read, Kept };
void ReadCapabilities(const nlohmann::json& capabilities,
                      config::FunctionConfig::CapabilitiesRecord& record, WithSync sync) {
    config::ForEachCapability(
        record, [&](std::string_view key, auto& member, config::CapabilitySent) {
            // The member is recognised by its address, not its key. The cast to a void pointer
            // lets members of different types be compared with the bool or integer behind Sync.
            if (static_cast<const void*>(&member) == &record.Sync && sync == WithSync::Kept) return;
            // The branch is chosen at compile time for each member's type. A capability missing
            // from the reply becomes false or 0 and replaces the earlier value.
            if constexpr (std::is_same_v<std::decay_t<decltype(member)>, bool>) {
                member = BooleanField(capabilities, key);
            } else {
                member = IntegerField(capabilities, key);
            }
        });
}

// The result refers either into `function`, which must outlive it, or to the static empty object,
// with which every capability that is read becomes zero.
const nlohmann::json& CapabilitiesOf(const nlohmann::json& function) {
    static const nlohmann::json none = nlohmann::json::object();
    const nlohmann::json* capabilities = Field(function, "capabilities");
    return capabilities ? *capabilities : none;
}

}  // namespace

void GetFunction(const std::string& id) {
    const nlohmann::json reply = FetchFunction(id);
    config::FunctionConfig& function = config::Function();
    function.ID = id;
    function.Name = TextField(reply, "name");
    function.Description = TextField(reply, "description");
    function.Owner = config::Global().User.ID;
    // A new UUID is made on each call, so fetching the same function twice gives two different
    // local identities.
    function.UUID = config::NewUuid();
    function.Language = console::ToLower(TextField(reply, "lang"));
    ReadCapabilities(CapabilitiesOf(reply), function.Capabilities, WithSync::Kept);
    function.Register = true;
}

void SyncFunction(const std::string& id) {
    const nlohmann::json reply = FetchFunction(id);
    config::FunctionConfig& function = config::Function();
    function.Name = TextField(reply, "name");
    function.Description = TextField(reply, "description");
    ReadCapabilities(CapabilitiesOf(reply), function.Capabilities, WithSync::Read);
}

}  // namespace platform
