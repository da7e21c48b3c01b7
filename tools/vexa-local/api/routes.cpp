/*
 * Ties each HTTP method and path pattern to an access level, a handler and the body form it
 * demands, in one table fixed at compile time. Callers get it as a read-only span and walk it row
 * by row, so adding an endpoint means adding a row here and declaring its handler.
 */
#include "api/routes.h"

#include <array>

namespace local::api {
namespace {

using enum Access;
using enum Body;

// The array's size is deduced from the rows. Rows without a fifth field get Body::Any from Route's
// default. Order matters: were "/v1/function/{id}" above "/v1/function/list", a GET of the list
// would reach ShowFunction with the id "list".
constexpr std::array kRoutes = {
    Route{"GET", "/v1/health", Anyone, Health},
    Route{"HEAD", "/v1/health", Anyone, Health},
    Route{"POST", "/v1/auth/apiKey", Anyone, IssueToken, Object},
    Route{"GET", "/v1/user", SignedIn, CurrentUser},

    Route{"POST", "/v1/function", SignedIn, RegisterFunction, Object},
    Route{"GET", "/v1/function/list", SignedIn, ListFunctions},
    Route{"GET", "/v1/function/{id}", SignedIn, ShowFunction},
    Route{"PATCH", "/v1/function/{id}", SignedIn, EditFunction, Object},
    Route{"DELETE", "/v1/function/{id}", SignedIn, DeleteFunction},
    Route{"GET", "/v1/function/{id}/capabilities", SignedIn, ShowCapabilities},
    Route{"PUT", "/v1/function/{id}/capabilities", SignedIn, SetCapabilities, Object},
    Route{"POST", "/v1/function/{id}/runner", SignedIn, RegisterRunner, Object},
    Route{"GET", "/v1/function/{id}/check", SignedIn, CheckFunction},
    Route{"GET", "/v1/function/{id}/metrics", SignedIn, FunctionMetrics},

    Route{"GET", "/v1/task/list", SignedIn, ListTasks},
    Route{"POST", "/v1/task/{id}", SignedIn, CreateTask},
    Route{"GET", "/v1/task/{id}/result", SignedIn, TaskResult},
    Route{"GET", "/v1/build/list", SignedIn, ListBuilds},

    // Made for a function, removed by its own identifier.
    Route{"POST", "/v1/endpoint/{id}", SignedIn, CreateEndpoint, ObjectOrEmpty},
    Route{"DELETE", "/v1/endpoint/{id}", SignedIn, DeleteEndpoint},
    Route{"GET", "/v1/endpoint/{id}/list", SignedIn, ListEndpoints},

    Route{"GET", "/v1/node/list", SignedIn, ListNodes},
    Route{"POST", "/v1/node/{id}", SignedIn, AssignNode, Object},
    Route{"DELETE", "/v1/node/{id}", SignedIn, RemoveNode},

    // Public invocation needs no access token.
    Route{"GET", "/vx/{id}", Anyone, InvokePublic},
    Route{"POST", "/vx/{id}", Anyone, InvokePublic},
    Route{"PUT", "/vx/{id}", Anyone, InvokePublic},
    Route{"PATCH", "/vx/{id}", Anyone, InvokePublic},
    Route{"DELETE", "/vx/{id}", Anyone, InvokePublic},
};

}  // namespace

std::span<const Route> Routes() {
    // The span only points at the table, which has static storage, so it stays valid for the whole
    // run.
    return kRoutes;
}

}  // namespace local::api
