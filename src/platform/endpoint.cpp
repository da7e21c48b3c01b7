#include "platform/endpoint.h"

#include "config/global_config.h"
#include "platform/client.h"
#include "platform/reply_shapes.h"

namespace platform {

std::string PublicUrl(std::string_view endpoint_id) {
    return config::Global().Server + "/vx/" + std::string(endpoint_id);
}

CreatedId CreatePublicEndpoint(const std::string& function_id) {
    const Reply reply =
        Call({"POST", ApiUrl("/v1/endpoint/" + Segment(function_id)), "{}"}, ConnectFailure::Fail);
    ExpectStatus(reply, 201);
    const RecordReply record = DecodeRecord(reply.body, shapes::kId);
    return {TextField(record.object, "id"), record.decoded};
}

void DestroyPublicEndpoint(const std::string& endpoint_id) {
    const Reply reply =
        Call({"DELETE", ApiUrl("/v1/endpoint/" + Segment(endpoint_id))}, ConnectFailure::Fail);
    ExpectStatus(reply, 204);
}

ListReply ListFunctionEndpoints(const std::string& function_id) {
    // The body goes as soon as it is decoded: a list holds about half of it.
    const Reply reply = Call({"GET", ApiUrl("/v1/endpoint/" + Segment(function_id) + "/list")},
                             ConnectFailure::Bang);
    ExpectStatus(reply, 200);
    return DecodeList(reply.body, shapes::kEndpointList);
}

}  // namespace platform
