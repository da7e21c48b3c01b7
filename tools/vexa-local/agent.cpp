/*
 * Answers GET /node/register?uuid=true with a new identifier after recording it in the store;
 * requests that fail the path, method or query check get 404, 405 or 400 and leave the store
 * untouched.
 */
#include "agent.h"

#include "api.h"
#include "ids.h"
#include "journal.h"
#include "replies.h"

namespace local::agent {

http::Response Handle(store::Store& store, const http::Request& request) {
    if (request.path != "/node/register") return replies::Text(404, "not found\n");
    if (request.method != "GET") {
        auto response = replies::Text(405, "method not allowed\n");
        response.headers.push_back({"Allow", "GET"});
        return response;
    }
    if (api::QueryParam(request.query, "uuid") != "true") {
        return replies::Text(400, "uuid=true is required\n");
    }

    // Held until the return, so the list change and the commit are one step to others who take
    // this mutex.
    std::lock_guard lock(store.mutex);
    auto hash = ids::NewUuid();
    store.state.agentNodes.push_back(hash);
    store::Changes changes;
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
