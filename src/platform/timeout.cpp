/*
 * Asks the platform for a function's capabilities and, once the status is known to be 200, keeps
 * only the time limit.
 */
#include "platform/timeout.h"

#include "platform/client.h"
#include "platform/reply_shapes.h"

namespace platform {

int64_t GetTimeout(const std::string& function_id) {
    const Reply reply =
        Call({"GET", ApiUrl("/v1/function/" + Segment(function_id) + "/capabilities")},
             ConnectFailure::Fail);
    ExpectStatus(reply, 200);
    return IntegerField(DecodeReply(reply.body, shapes::kTimeLimit), "timeout");
}

}  // namespace platform
