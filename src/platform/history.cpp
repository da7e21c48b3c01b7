#include "platform/history.h"

#include "platform/client.h"
#include "platform/reply_shapes.h"

namespace platform {
namespace {

// The body goes as soon as it is decoded: a list holds about half of it.
ListReply FetchList(std::string_view path, const std::string& function_id, const Shape& shape) {
    // The ID ends up in the query here, and Segment keeps it one value: "a&b" is sent as "a%26b"
    // and cannot start another parameter.
    const Reply reply =
        Call({"GET", ApiUrl(std::string(path) + Segment(function_id))}, ConnectFailure::Bang);
    ExpectStatus(reply, 200);
    return DecodeList(reply.body, shape);
}

}  // namespace

ListReply GetTasks(const std::string& function_id) {
    return FetchList("/v1/task/list?functionId=", function_id, shapes::kTaskList);
}

ListReply GetBuilds(const std::string& function_id) {
    return FetchList("/v1/build/list?functionId=", function_id, shapes::kBuildList);
}

Metrics GetMetrics(const std::string& function_id) {
    const Reply reply = Call({"GET", ApiUrl("/v1/function/" + Segment(function_id) + "/metrics")},
                             ConnectFailure::Bang);
    ExpectStatus(reply, 200);
    const RecordReply record = DecodeRecord(reply.body, shapes::kMetrics);
    const nlohmann::json& object = record.object;
    return Metrics{IntegerField(object, "todayTasks"), IntegerField(object, "pendingTasks"),
                   IntegerField(object, "weekTasks"), IntegerField(object, "completedTasks"),
                   record.decoded};
}

}  // namespace platform
