#include "services/agent.h"

#include <algorithm>

#include "http/query.h"
#include "http/replies.h"
#include "store/ids.h"
#include "store/journal.h"

namespace local::agent {
namespace {

// Whether a browser sent the request on behalf of a web page. A page may send a GET anywhere
// (a script's fetch carries Origin; an image or a link only Sec-Fetch-Site, and in older
// browsers neither); the program asking for a node identifier is never a browser. Every browser
// names itself "Mozilla/..." (old Opera "Opera/...") in User-Agent, which a page can neither drop
// nor replace without a preflight that this agent never answers; vxcli sends none.
bool FromWebPage(const http::Request& request) {
    if (request.Find("Origin")) return true;
    const auto* site = request.Find("Sec-Fetch-Site");
    if (site && *site != "none") return true;
    const auto* agent = request.Find("User-Agent");
    return agent && (agent->starts_with("Mozilla/") || agent->starts_with("Opera"));
}

// Makes room for one more identifier: the oldest that no account has attached goes. False when
// every one of them is attached.
bool MakeRoom(store::State& state, store::Changes& changes) {
    auto& known = state.agentNodes;
    if (known.size() < kMaxNodes) return true;
    auto unattached = std::find_if(known.begin(), known.end(), [&](const std::string& hash) {
        return std::none_of(state.nodes.begin(), state.nodes.end(),
                            [&](const store::Node& n) { return n.hash == hash; });
    });
    if (unattached == known.end()) return false;
    store::Remove(changes, store::Kind::AgentNode, *unattached);
    known.erase(unattached);
    return true;
}

}  // namespace

http::Response Handle(store::Store& store, const http::Request& request) {
    if (request.path != "/node/register") return replies::Text(404, "not found\n");
    if (request.method != "GET") {
        auto response = replies::Text(405, "method not allowed\n");
        response.headers.push_back({"Allow", "GET"});
        return response;
    }
    if (http::QueryParam(request.query, "uuid") != "true") {
        return replies::Text(400, "uuid=true is required\n");
    }

    if (FromWebPage(request)) return replies::Text(403, "this agent does not answer web pages\n");

    std::lock_guard lock(store.mutex);
    store::Changes changes;
    if (!MakeRoom(store.state, changes)) {
        return replies::Text(503, "every node identifier is attached; detach a node first\n");
    }
    auto hash = ids::NewUuid();
    store.state.agentNodes.push_back(hash);
    store::PutAgentNode(changes, hash);
    try {
        store::Commit(store, changes);
    } catch (const std::exception& error) {
        return replies::Text(500, std::string(error.what()) + "\n");
    }
    // The whole body is the identifier: no line end after it.
    return replies::Text(200, hash);
}

}  // namespace local::agent
