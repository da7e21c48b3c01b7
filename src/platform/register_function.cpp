#include "config/function_config.h"
#include "console/text.h"
#include "platform/client.h"
#include "platform/function_api.h"
#include "platform/json_body.h"
#include "platform/reply_shapes.h"

namespace platform {

void RegisterFunction(config::FunctionConfig& function) {
    // Register is one-way: a function is registered at most once, even when its ID got lost.
    if (function.Register) return;
    const std::string body = JsonBody({{"name", function.Name},
                                       {"description", function.Description},
                                       {"type", std::string("DOCKER")},
                                       {"lang", console::ToUpper(function.Language)},
                                       {"timeout", function.Capabilities.Timeout}});
    const Reply reply = Call({"POST", ApiUrl("/v1/function/"), body}, ConnectFailure::Bang);
    ExpectStatus(reply, 201);
    function.ID = TextField(DecodeReply(reply.body, shapes::kId), "id");
    function.Register = true;
}

}  // namespace platform
