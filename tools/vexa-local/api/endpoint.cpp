// Public endpoints: their management under /v1/endpoint/ and the invocation at /vx/<id>, which
// needs no access token.
#include "api/routes.h"
#include "http/json_body.h"
#include "http/replies.h"
#include "store/ids.h"

namespace local::api {
namespace {

using nlohmann::json;

// The function is looked up before the body error is considered, so a bad body sent for a function
// the caller does not own still gets the 404.
http::Response Create(Context& context, std::string_view functionId) {
    auto* function = FindOwnFunction(context, functionId);
    if (!function) return replies::Error(404, "NOT_FOUND", "no such function");
    if (context.bodyError) return *context.bodyError;
    // The owner is copied from the function, which lets Destroy check it without finding the
    // function again.
    store::Endpoint endpoint{ids::NewObjectId(), function->id, function->owner, context.nowMs};
    context.state.endpoints.push_back(endpoint);
    store::Put(context.changes, endpoint);
    return replies::Json(201, {{"id", endpoint.id}});
}

http::Response Destroy(Context& context, std::string_view endpointId) {
    auto& endpoints = context.state.endpoints;
    // Id and owner must both match, so someone else's endpoint gets the same 404 as one that does
    // not exist, and nothing is noted for the data file.
    auto removed = std::erase_if(endpoints, [&](const store::Endpoint& e) {
        return e.id == endpointId && e.owner == context.user->id;
    });
    if (removed == 0) return replies::Error(404, "NOT_FOUND", "no such endpoint");
    store::Remove(context.changes, store::Kind::Endpoint, std::string(endpointId));
    return replies::Empty(204);
}

http::Response List(Context& context, std::string_view functionId) {
    if (!FindOwnFunction(context, functionId)) {
        return replies::Error(404, "NOT_FOUND", "no such function");
    }
    // The first function picks the endpoints of this function, the second turns each one on the
    // page into JSON.
    return PagedList(
        context, context.state.endpoints,
        [&](const store::Endpoint& e) { return e.functionId == functionId; },
        [](const store::Endpoint& e) -> json {
            return {{"id", e.id},
                    {"functionId", e.functionId},
                    {"createdAt", ids::FormatTime(e.createdAtMs)}};
        });
}

}  // namespace

http::Response CreateEndpoint(Context& context, std::string_view functionId) {
    return Create(context, functionId);
}

http::Response DeleteEndpoint(Context& context, std::string_view endpointId) {
    return Destroy(context, endpointId);
}

http::Response ListEndpoints(Context& context, std::string_view functionId) {
    return List(context, functionId);
}

// Works without a signed-in user: `context.user` is not read, and the endpoint id alone leads to
// the function.
http::Response InvokePublic(Context& context, std::string_view endpointId) {
    const store::Endpoint* endpoint = nullptr;
    for (const auto& e : context.state.endpoints) {
        if (e.id == endpointId) endpoint = &e;
    }
    const store::Function* function = nullptr;
    for (const auto& f : context.state.functions) {
        // With no endpoint found nothing matches here, so the one check below covers both an
        // unknown id and an endpoint whose function is gone.
        if (endpoint && f.id == endpoint->functionId) function = &f;
    }
    if (!function) return replies::Error(404, "NOT_FOUND", "no such endpoint");

    // A sync function answers the caller with its output; the others hand out the task to poll.
    const bool sync = function->capabilities.sync;
    store::Task* task = nullptr;
    // `task` is set only when the start succeeds, so an error has to return before anything reads
    // it.
    if (auto error = StartTask(context, *function, context.request.query, context.request.body,
                               task, sync ? Awaited::Yes : Awaited::No)) {
        return *error;
    }
    if (!sync) return replies::Json(202, {{"id", task->id}});
    // With a runner the function's output comes later, and `awaitTask` names the task whose result
    // the caller is waiting for.
    if (context.settings.runner) {
        // Answered once the function has, outside the store's lock (see Handle).
        context.awaitTask = task->id;
        return replies::Json(202, {{"id", task->id}});
    }
    // Without a runner the task is finished on the spot, which must happen before ResultReply
    // turns it into the answer.
    CompleteTask(context, *task, function);
    return ResultReply(*task);
}

}  // namespace local::api
