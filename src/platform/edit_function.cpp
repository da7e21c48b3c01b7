/*
 * Sends changed settings of a function to the platform, the descriptive fields by PATCH and the
 * capabilities by PUT. EditFunction takes the ID from the current function's record,
 * EditCapabilities from its caller. Neither changes the record.
 */
#include "config/function_config.h"
#include "platform/client.h"
#include "platform/function_api.h"
#include "platform/json_body.h"

#include <string_view>
#include <vector>

namespace platform {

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
    // JsonMember holds its key as a view, so the keys handed out by ForEachCapability must stay
    // valid until JsonBody has run.
    std::vector<JsonMember> body;
    config::ForEachCapability(
        settings, [&](std::string_view key, const auto& member, config::CapabilitySent sent) {
            if (sent == config::CapabilitySent::ToPlatform) body.emplace_back(key, member);
        });
    const Reply reply =
        Call({"PUT", ApiUrl("/v1/function/" + Segment(id) + "/capabilities"), JsonBody(body)},
             ConnectFailure::Bang);
    // As in EditFunction, any status but 204 ends the process inside ExpectStatus.
    ExpectStatus(reply, 204);
}

}  // namespace platform
