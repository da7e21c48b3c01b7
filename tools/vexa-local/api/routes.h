#pragma once
// The REST API in one table (routes.cpp): each row is a method, a path pattern and the handler
// that answers it. A pattern's "{…}" part matches one path segment, which the handler receives.
#include <span>
#include <string_view>

#include "api/router.h"

namespace local::api {

enum class Access { Anyone, SignedIn };
// What the body must be. It is read before the store's lock is taken (Context::body), so that
// parsing a large one holds up no other request.
enum class Body { Any, Object, ObjectOrEmpty };

using Handler = http::Response (*)(Context& context, std::string_view id);

struct Route {
    std::string_view method;
    std::string_view pattern;
    Access access;
    Handler handler;
    Body body = Body::Any;
};

// In the order they are tried: a path belongs to the first pattern it matches, so literal
// patterns ("/v1/function/list") come before the captures beside them ("/v1/function/{id}").
std::span<const Route> Routes();

// The handlers, by area. `id` is what the pattern's "{…}" matched (empty without one).
http::Response Health(Context& context, std::string_view id);
http::Response IssueToken(Context& context, std::string_view id);
http::Response CurrentUser(Context& context, std::string_view id);

http::Response RegisterFunction(Context& context, std::string_view id);
http::Response ListFunctions(Context& context, std::string_view id);
http::Response ShowFunction(Context& context, std::string_view functionId);
http::Response EditFunction(Context& context, std::string_view functionId);
http::Response DeleteFunction(Context& context, std::string_view functionId);
http::Response ShowCapabilities(Context& context, std::string_view functionId);
http::Response SetCapabilities(Context& context, std::string_view functionId);
http::Response RegisterRunner(Context& context, std::string_view functionId);
http::Response CheckFunction(Context& context, std::string_view functionId);
http::Response FunctionMetrics(Context& context, std::string_view functionId);

http::Response ListTasks(Context& context, std::string_view id);
http::Response CreateTask(Context& context, std::string_view functionId);
http::Response TaskResult(Context& context, std::string_view taskId);
http::Response ListBuilds(Context& context, std::string_view id);

http::Response CreateEndpoint(Context& context, std::string_view functionId);
http::Response DeleteEndpoint(Context& context, std::string_view endpointId);
http::Response ListEndpoints(Context& context, std::string_view functionId);
http::Response InvokePublic(Context& context, std::string_view endpointId);

http::Response ListNodes(Context& context, std::string_view id);
http::Response AssignNode(Context& context, std::string_view hash);
http::Response RemoveNode(Context& context, std::string_view hash);

}  // namespace local::api
