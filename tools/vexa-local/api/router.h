#pragma once
// The platform's REST API (paths under /v1/) and public invocations (/vx/<endpoint id>). One
// request runs under the store's lock from start to end; what it changed is written to the data
// file before the reply leaves, and undone if it cannot be written.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/message.h"
#include "http/replies.h"
#include "runtime/runner.h"
#include "services/registry.h"
#include "store/records.h"
#include "store/state.h"

namespace local::api {

struct Settings {
    std::int64_t tokenLifetimeSeconds = 3600;
    std::int64_t resultAfter = 1;           // result polls answered 404 before a task is done
    std::size_t taskHistory = 1000;         // finished tasks kept per function
    registry::Backend registry;             // real registry behind /v2/; none: tags are trusted
    std::size_t storedBudget = 768u << 20;  // bytes of task data the store may hold
    runtime::Runner* runner = nullptr;      // none: tasks get made-up results
};

http::Response Handle(store::Store& store, const Settings& settings, const http::Request& request);

// What the handlers of routes.h share.
struct Context {
    store::State& state;
    const Settings& settings;
    const http::Request& request;
    // The body as its route wants it, parsed before the lock; or the 400 reply when it is not.
    nlohmann::json body;
    std::optional<http::Response> bodyError;
    const store::User* user = nullptr;
    std::optional<http::Response> authError;
    std::int64_t nowMs = 0;
    store::Changes changes;  // every change to `state` is noted here to reach the data file
    std::string awaitTask;   // answer with this task's result once it is done
    // Work handed to the function runner once the changes are in the data file.
    std::vector<std::function<void()>> afterCommit;
};

// Helpers shared by the areas.
store::Function* FindOwnFunction(Context& context, std::string_view id);
http::Response MetricsOf(Context& context, const store::Function& function);
// Starts a task of a deployed function; NO_RUNNER when it was never deployed. With a runner, the
// function receives the request's method and Content-Type with the query and the body.
enum class Awaited { No, Yes };
std::optional<http::Response> StartTask(Context& context, const store::Function& function,
                                        std::string query, std::string body, store::Task*& started,
                                        Awaited awaited = Awaited::No);
// Finishes the task with a made-up result (no function runs).
void CompleteTask(Context& context, store::Task& task, const store::Function* function);
struct TaskEnd {
    std::string status;  // COMPLETED, TIMEOUT or FAILED
    int resultStatus = 200;
    std::string resultType;
    std::string result;
    std::int64_t atMs = 0;
};
// Finishes the task and forgets the oldest finished tasks of its function past the history.
void FinishTask(store::State& state, store::Changes& changes, std::size_t history,
                store::Task& task, TaskEnd end);
// The reply that serves a finished task's result.
http::Response ResultReply(const store::Task& task);

// What the function runner reports, written to the store and the data file under its lock.
void TaskStarted(store::Store& store, const std::string& taskId, std::int64_t atMs);
void TaskFinished(store::Store& store, const Settings& settings,
                  const runtime::TaskOutcome& outcome);
void BuildFinished(store::Store& store, const runtime::BuildOutcome& outcome);
// Tasks and builds that a stopped server left under way end as failed: nothing runs them now.
void FailUnfinished(store::Store& store, const Settings& settings);

struct Page {
    std::size_t limit = 20;
    std::size_t offset = 0;
};
// "limit" (1 to 100, default 20) and "offset" of a list request, or the 400 reply.
std::optional<http::Response> ReadPage(const Context& context, Page& page);

// The list reply of the request's page of the `items` that `keep` selects, each as `toJson`
// writes it, with the count of all selected; or ReadPage's 400 reply.
template <typename Items, typename Keep, typename ToJson>
http::Response PagedList(const Context& context, const Items& items, Keep keep, ToJson toJson) {
    Page page;
    if (auto error = ReadPage(context, page)) return *error;
    nlohmann::json results = nlohmann::json::array();
    std::size_t total = 0;
    for (const auto& item : items) {
        if (!keep(item)) continue;
        if (total++ < page.offset || results.size() >= page.limit) continue;
        results.push_back(toJson(item));
    }
    return replies::Json(200, {{"totalCount", total}, {"results", results}});
}
bool IsDescriptionValid(std::string_view text);

}  // namespace local::api
