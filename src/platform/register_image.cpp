#include "config/function_config.h"
#include "platform/client.h"
#include "platform/function_api.h"
#include "platform/json_body.h"

namespace platform {

void RegisterImage(const std::string& tag, const std::vector<std::string>& architectures) {
    const std::string body = JsonBody({{"tag", tag}, {"arch", architectures}});
    const Reply reply =
        Call({"POST", ApiUrl("/v1/function/" + Segment(config::Function().ID) + "/runner"), body},
             ConnectFailure::Bang);
    ExpectStatus(reply, 201);
}

}  // namespace platform
