#include "config/function_config.h"
#include "platform/client.h"
#include "platform/function_api.h"
#include "platform/json_body.h"
#include "util/split.h"

namespace platform {

void RegisterImage(const std::string& tag, const std::string& architectures) {
    // Every piece is kept, empty ones too: the platform decides what it can run.
    const std::string body = JsonBody({{"tag", tag}, {"arch", util::Split(architectures, ',')}});
    const Reply reply =
        Call({"POST", ApiUrl("/v1/function/" + Segment(config::Function().ID) + "/runner"), body},
             ConnectFailure::Bang);
    ExpectStatus(reply, 201);
}

}  // namespace platform
