#include "platform/endpoint.h"

#include "config/global_config.h"
#include "console/colour.h"
#include "console/exit.h"
#include "console/output.h"
#include "console/visible.h"
#include "platform/client.h"
#include "platform/reply_shapes.h"

namespace platform {
namespace {

std::string PublicUrl(const std::string& endpoint_id) {
    return config::Global().Server + "/vx/" + endpoint_id;
}

}  // namespace

std::string CreatePublicEndpoint(const std::string& function_id) {
    const Reply reply =
        Call({"POST", ApiUrl("/v1/endpoint/" + Segment(function_id)), "{}"}, ConnectFailure::Fail);
    ExpectStatus(reply, 201);
    return PublicUrl(TextField(DecodeReply(reply.body, shapes::kId), "id"));
}

void DestroyPublicEndpoint(const std::string& endpoint_id) {
    const Reply reply =
        Call({"DELETE", ApiUrl("/v1/endpoint/" + Segment(endpoint_id))}, ConnectFailure::Fail);
    ExpectStatus(reply, 204);
}

void ListFunctionEndpoints(const std::string& function_id) {
    // The body goes as soon as it is decoded, and lines are written in pieces: a field may be
    // nearly as long as the whole reply.
    const ListReply list = [&] {
        const Reply reply = Call({"GET", ApiUrl("/v1/endpoint/" + Segment(function_id) + "/list")},
                                 ConnectFailure::Bang);
        ExpectStatus(reply, 200);
        return DecodeList(reply.body, shapes::kEndpointList);
    }();
    if (list.Total() == 0) {
        console::Println("\n😕 No endpoints were found, please create one...");
        console::PrintExitError("👉 Use 'vxcli function public'");
    }
    for (size_t row = 0; row < list.size(); ++row) {
        console::Print("[•] ");
        console::PrintVisible(PublicUrl(std::string(list.Text(row, "id"))), &console::Bold);
        console::Println("");
    }
}

}  // namespace platform
