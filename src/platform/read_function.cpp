#include "config/function_config.h"
#include "config/global_config.h"
#include "config/uuid.h"
#include "console/text.h"
#include "platform/client.h"
#include "platform/function_api.h"
#include "platform/reply_shapes.h"

namespace platform {
namespace {

nlohmann::json FetchFunction(const std::string& id) {
    const Reply reply = Call({"GET", ApiUrl("/v1/function/" + Segment(id))}, ConnectFailure::Fail);
    ExpectStatus(reply, 200);
    return DecodeReply(reply.body, shapes::kFunction);
}

// The six capabilities both readers take; "sync" is read by SyncFunction alone.
void ReadCapabilities(const nlohmann::json& capabilities,
                      config::FunctionConfig::CapabilitiesRecord& record) {
    record.Timeout = IntegerField(capabilities, "timeout");
    record.CPUCount = IntegerField(capabilities, "cpuCount");
    record.MemSize = IntegerField(capabilities, "memSize");
    record.NetworkLatency = IntegerField(capabilities, "networkLatency");
    record.Privileged = BooleanField(capabilities, "privileged");
    record.SelfHosted = BooleanField(capabilities, "selfHosted");
}

const nlohmann::json& CapabilitiesOf(const nlohmann::json& function) {
    static const nlohmann::json kNone = nlohmann::json::object();
    const nlohmann::json* capabilities = Field(function, "capabilities");
    return capabilities ? *capabilities : kNone;
}

}  // namespace

void GetFunction(const std::string& id) {
    const nlohmann::json reply = FetchFunction(id);
    config::FunctionConfig& function = config::Function();
    function.ID = id;
    function.Name = TextField(reply, "name");
    function.Description = TextField(reply, "description");
    function.Owner = config::Global().User.ID;
    function.UUID = config::NewUuid();
    function.Language = console::ToLower(TextField(reply, "lang"));
    ReadCapabilities(CapabilitiesOf(reply), function.Capabilities);
    function.Register = true;
}

void SyncFunction(const std::string& id) {
    const nlohmann::json reply = FetchFunction(id);
    config::FunctionConfig& function = config::Function();
    function.Name = TextField(reply, "name");
    function.Description = TextField(reply, "description");
    const nlohmann::json& capabilities = CapabilitiesOf(reply);
    ReadCapabilities(capabilities, function.Capabilities);
    function.Capabilities.Sync = BooleanField(capabilities, "sync");
}

}  // namespace platform
