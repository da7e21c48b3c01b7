/*
 * Removes a function on the platform or checks that it is still known there; any outcome but the
 * expected status ends the process.
 */
#include "platform/client.h"
#include "platform/function_api.h"

namespace platform {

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

}  // namespace platform
