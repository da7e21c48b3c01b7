#pragma once
// The platform's REST API (paths under /v1/) and public invocations (/vx/<endpoint id>). One
// request runs under the store's lock from start to end; what it changed is written to the data
// file before the reply leaves, and undone if it cannot be written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_message.h"
#include "records.h"
#include "store.h"

namespace local::api {

struct Settings {
    std::int64_t tokenLifetimeSeconds = 3600;
    std::int64_t resultAfter = 1;    // result polls answered 404 before a task is done
    std::size_t taskHistory = 1000;  // finished tasks kept per function
    std::string registry;            // real registry behind /v2/; empty: tags are trusted
};

http::Response Handle(store::Store& store, const Settings& settings, const http::Request& request);

// What the area handlers share. `segments` are the path's parts after "/v1/".
struct Context {
    store::State& state;
    const Settings& settings;
    const http::Request& request;
    std::vector<std::string_view> segments;
    const store::User* user = nullptr;
    std::optional<http::Response> authError;
    std::int64_t nowMs = 0;
    store::Changes changes;  // every change to `state` is noted here to reach the data file
};

// Each router answers nullopt when the path is not one of its own.
std::optional<http::Response> RouteAuth(Context& context);
std::optional<http::Response> RouteFunction(Context& context);
std::optional<http::Response> RouteTask(Context& context);
std::optional<http::Response> RouteEndpoint(Context& context);
std::optional<http::Response> RouteNode(Context& context);
http::Response InvokePublic(Context& context, std::string_view endpointId);

// Helpers shared by the areas.
store::Function* FindOwnFunction(Context& context, std::string_view id);
http::Response MetricsOf(Context& context, const store::Function& function);
// Starts a task of a deployed function; NO_RUNNER when it was never deployed.
std::optional<http::Response> StartTask(Context& context, const store::Function& function,
                                        std::string query, std::string body, store::Task*& started);
// Finishes the task and forgets the oldest finished tasks of its function past the history.
void CompleteTask(Context& context, store::Task& task, const store::Function* function);

std::optional<std::string> QueryParam(std::string_view query, std::string_view name);
struct Page {
    std::size_t limit = 20;
    std::size_t offset = 0;
};
// "limit" (1 to 100, default 20) and "offset" of a list request, or the 400 reply.
std::optional<http::Response> ReadPage(const Context& context, Page& page);
bool IsDescriptionValid(std::string_view text);

}  // namespace local::api
