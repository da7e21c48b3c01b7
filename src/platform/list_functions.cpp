#include "platform/client.h"
#include "platform/function_api.h"
#include "platform/reply_shapes.h"

namespace platform {

ListReply ListFunctions() {
    // The body goes as soon as it is decoded: a list holds about half of it.
    const Reply reply = Call({"GET", ApiUrl("/v1/function/list?limit=20")}, ConnectFailure::Bang);
    ExpectStatus(reply, 200);
    return DecodeList(reply.body, shapes::kFunctionList);
}

}  // namespace platform
