/*
 * Reads a function's time limit out of its capabilities record, checking the status before the
 * body is decoded.
 */
#include "platform/timeout.h"

#include "platform/client.h"
#include "platform/reply_shapes.h"

namespace platform {

TimeLimit GetTimeout(const std::string& function_id) {
    const Reply reply =
        Call({"GET", ApiUrl("/v1/function/" + Segment(function_id) + "/capabilities")},
             ConnectFailure::Fail);
    ExpectStatus(reply, 200);
    const RecordReply record = DecodeRecord(reply.body, shapes::kTimeLimit);
    // A body of {} gives 0 with decoded true, a malformed one 0 with decoded false.
    return {IntegerField(record.object, "timeout"), record.decoded};
}

}  // namespace platform
