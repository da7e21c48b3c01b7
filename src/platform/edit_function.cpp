#include "config/function_config.h"
#include "platform/client.h"
#include "platform/function_api.h"
#include "platform/json_body.h"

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

void EditCapabilities(const std::string& id, const CapabilitySettings& settings) {
    // The network latency is the platform's to measure, so it is never sent.
    const std::string body = JsonBody({{"timeout", settings.timeout},
                                       {"cpuCount", settings.cpu_count},
                                       {"memSize", settings.mem_size},
                                       {"privileged", settings.privileged},
                                       {"selfHosted", settings.self_hosted},
                                       {"sync", settings.sync}});
    const Reply reply = Call({"PUT", ApiUrl("/v1/function/" + Segment(id) + "/capabilities"), body},
                             ConnectFailure::Bang);
    ExpectStatus(reply, 204);
}

}  // namespace platform
