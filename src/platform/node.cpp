#include "platform/node.h"

#include <fmt/format.h>

#include "console/exit.h"
#include "platform/client.h"
#include "platform/json_body.h"
#include "platform/reply_shapes.h"

namespace platform {
namespace {

constexpr int kAgentPort = 47336;

// The agent answers with the node's ID as its whole body, whatever its status; a body that did
// not arrive whole names no node. A redirect is such a reply too, never followed: it would let
// the agent make vxcli fetch any address the machine reaches and take that as the node's ID.
std::string AskAgent(const std::string& address) {
    const std::string url =
        fmt::format("http://{}:{}/node/register?uuid=true", address, kAgentPort);
    const auto reply = Send({.method = "GET",
                             .url = url,
                             .auth = Auth::None,
                             .headers = Headers::None,
                             .redirects = Redirects::None});
    if (!reply || reply->state != BodyState::Whole) {
        console::PrintExitError("😕 Unable to connect with node!");
    }
    return reply->body;
}

}  // namespace

std::string AssignNode(const std::string& node, const std::string& description, External external) {
    std::string id = external == External::Yes ? node : AskAgent(node);
    // The agent is a machine on the user's network, not the platform: its answer goes into the
    // path only in encoded form, and one that could not be sent at all is refused.
    const std::string url = ApiUrl("/v1/node/" + Segment(id));
    const Reply reply =
        Call({"POST", url, JsonBody({{"description", description}})}, ConnectFailure::Fail);
    ExpectStatus(reply, 201);
    return id;
}

void DeleteNode(const std::string& hash) {
    const Reply reply = Call({"DELETE", ApiUrl("/v1/node/" + Segment(hash))}, ConnectFailure::Fail);
    ExpectStatus(reply, 204);
}

ListReply ListNodes() {
    // The body goes as soon as it is decoded: a list holds about half of it.
    const Reply reply = Call({"GET", ApiUrl("/v1/node/list?limit=20")}, ConnectFailure::Bang);
    ExpectStatus(reply, 200);
    return DecodeList(reply.body, shapes::kNodeList);
}

}  // namespace platform
