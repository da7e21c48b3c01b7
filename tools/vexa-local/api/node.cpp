// Nodes of the account. A node whose identifier came from this server's node agent counts as
// available; one attached by identifier alone has never been heard from.
#include <algorithm>

#include "api/routes.h"
#include "http/json_body.h"
#include "http/replies.h"
#include "store/ids.h"

namespace local::api {
namespace {

using nlohmann::json;

// Looks for the identifier among those the node agent has given out, which are kept apart from the
// attached nodes: one can be known here and not attached, or the reverse.
bool HeardFromAgent(const Context& context, const std::string& hash) {
    const auto& known = context.state.agentNodes;
    return std::find(known.begin(), known.end(), hash) != known.end();
}

http::Response Assign(Context& context, std::string_view hash) {
    if (!ids::IsLowerUuidV4(hash)) return replies::Error(404, "NOT_FOUND", "no such node");
    if (context.bodyError) return *context.bodyError;
    const auto& body = context.body;
    std::optional<std::string> description;
    if (auto error = json_body::ReadString(body, "description", description)) return *error;
    if (description && !IsDescriptionValid(*description)) {
        return replies::Error(400, "INVALID_DESCRIPTION",
                              "printable ASCII, 256 characters at most");
    }
    // Identifiers are the account's own: whether another account attached the same one is
    // not for this one to learn, nor can it take the identifier first.
    auto& nodes = context.state.nodes;
    if (std::any_of(nodes.begin(), nodes.end(), [&](const store::Node& n) {
            return n.hash == hash && n.owner == context.user->id;
        })) {
        return replies::Error(409, "ALREADY_EXISTS", "the node is assigned already");
    }
    nodes.push_back(
        {std::string(hash), context.user->id, description.value_or(""), false, context.nowMs});
    store::Put(context.changes, nodes.back());
    return replies::Json(201, {{"hash", hash}});
}

http::Response Remove(Context& context, std::string_view hash) {
    auto removed = std::erase_if(context.state.nodes, [&](const store::Node& n) {
        return n.hash == hash && n.owner == context.user->id;
    });
    if (removed == 0) return replies::Error(404, "NOT_FOUND", "no such node");
    store::Remove(context.changes, store::Kind::Node, store::NodeKey(context.user->id, hash));
    return replies::Empty(204);
}

http::Response List(Context& context) {
    return PagedList(
        context, context.state.nodes,
        [&](const store::Node& n) { return n.owner == context.user->id; },
        [&](const store::Node& n) -> json {
            // Availability is worked out for each listing and not stored: a node known from the
            // agent but disabled shows false, as does an enabled one the agent never reported.
            return {{"hash", n.hash},
                    {"available", HeardFromAgent(context, n.hash) && !n.disabled},
                    {"disabled", n.disabled},
                    {"description", n.description},
                    {"createdAt", ids::FormatTime(n.createdAtMs)}};
        });
}

}  // namespace

http::Response ListNodes(Context& context, std::string_view) {
    return List(context);
}

http::Response AssignNode(Context& context, std::string_view hash) {
    return Assign(context, hash);
}

http::Response RemoveNode(Context& context, std::string_view hash) {
    return Remove(context, hash);
}

}  // namespace local::api
