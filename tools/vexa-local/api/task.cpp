// Tasks (invocation, result, list), builds and task counters. No container runs here: a task's
// result is what the starter handler of the function's language answers to the task's body.
#include <algorithm>

#include "api/routes.h"
#include "http/query.h"
#include "http/replies.h"
#include "store/ids.h"

namespace local::api {
namespace {

using nlohmann::json;

// 86,400,000. The 64-bit type also keeps products such as 7 * kDayMs in 64 bits.
constexpr std::int64_t kDayMs = 24 * 60 * 60 * 1000;

// A null `function` is allowed, since FunctionOf may find none; the language is then empty and no
// case below matches.
std::string StarterOutput(const store::Function* function, const std::string& body) {
    std::string lang = function ? function->lang : "";
    // The Go and C# starters echo their body; the others greet.
    if (lang == "GO") return body.empty() ? "Hello from GO by Vexa!" : body;
    if (lang == "CS") return body.empty() ? "Hello from C# by Vexa!" : body;
    if (lang == "JS") return "Hello from JS by Vexa!";
    if (lang == "PY") return "Hello from Python by Vexa!";
    if (lang == "RB") return "Hello from Ruby by Vexa!";
    if (lang == "RS") return "Hello from RUST by Vexa!";
    // An unlisted language, or no function at all, echoes the body, even an empty one.
    return body;
}

// Returns a pointer into the state's own container, so use it before the functions there change;
// null when no function has the task's functionId.
const store::Function* FunctionOf(const Context& context, const store::Task& task) {
    for (const auto& f : context.state.functions) {
        if (f.id == task.functionId) return &f;
    }
    return nullptr;
}

const std::list<store::Task>& TasksOf(const Context& context, const std::string& functionId) {
    // One shared empty list stands in when the store has none for the function, so callers can
    // loop over the result without a null check.
    static const std::list<store::Task> none;
    const auto* tasks = store::TasksOf(context.state, functionId);
    return tasks ? *tasks : none;
}

// The query and body are copied into StartTask's by-value parameters, which leaves the request
// intact for the method and Content-Type that StartTask still reads from it.
http::Response Create(Context& context, std::string_view functionId) {
    auto* function = FindOwnFunction(context, functionId);
    if (!function) return replies::Error(404, "NOT_FOUND", "no such function");
    store::Task* task = nullptr;
    // An engaged optional is the reply to send. Only when it is empty has `task` been set, so the
    // 201 below may dereference it.
    if (auto error =
            StartTask(context, *function, context.request.query, context.request.body, task)) {
        return *error;
    }
    return replies::Json(201, {{"id", task->id}});
}

http::Response Result(Context& context, std::string_view taskId) {
    auto* task = store::FindTask(context.state, std::string(taskId));
    // Another account's task gets the same reply as a missing one, so an id tells a stranger
    // nothing.
    if (!task || task->owner != context.user->id) {
        return replies::Error(404, "NOT_FOUND", "no such task");
    }
    if (!task->completed) {
        // A running function answers when it is done; only made-up results come on a schedule.
        if (context.settings.runner) {
            return replies::Error(404, "NOT_FOUND", "the result is not ready yet");
        }
        // With resultAfter = 2, the first two polls raise the count to 1 and 2 and answer 404; the
        // third completes the task and returns its result. With 0 the first poll completes it.
        if (task->polls < context.settings.resultAfter) {
            ++task->polls;
            store::Put(context.changes, *task);
            return replies::Error(404, "NOT_FOUND", "the result is not ready yet");
        }
        // Works on the stored task itself, so the reply below reads the fields just filled in.
        // Later polls skip this branch and get the same result.
        CompleteTask(context, *task, FunctionOf(context, *task));
    }
    return ResultReply(*task);
}

// Where ListOf finds the items of one function: builds are kept together, tasks by function.
struct BuildsOf {
    // Ignores the function id and returns everyone's builds; the filter in ListOf picks out the
    // right ones.
    const std::vector<store::Build>& operator()(const Context& context, const std::string&) const {
        return context.state.builds;
    }
};
struct TasksOfFunction {
    const std::list<store::Task>& operator()(const Context& context,
                                             const std::string& functionId) const {
        return TasksOf(context, functionId);
    }
};

// A function's tasks or builds, newest first (they are kept oldest first).
template <typename Items>
struct Newest {
    // Holds a reference, not a copy, so the container must outlive this view. ListOf passes it
    // containers from the state or the static empty list.
    const Items& items;
    auto begin() const { return items.rbegin(); }
    auto end() const { return items.rend(); }
};
template <typename Items>
Newest<Items> NewestFirst(const Items& items) {
    return {items};
}

// The list of a function named by the "functionId" query parameter, newest first.
template <typename Items, typename ToJson>
http::Response ListOf(Context& context, ToJson toJson) {
    auto functionId = http::QueryParam(context.request.query, "functionId");
    // A missing parameter and an empty one ("functionId=") are both refused.
    if (!functionId || functionId->empty()) {
        return replies::Error(400, "INVALID_QUERY", "functionId is required");
    }
    // Ownership is settled before any item is read, so the filter below needs to compare function
    // ids only.
    if (!FindOwnFunction(context, *functionId)) {
        return replies::Error(404, "NOT_FOUND", "no such function");
    }
    // `Items` is an accessor type, BuildsOf or TasksOfFunction: it is default-constructed and
    // called at once to fetch the container.
    const auto& items = Items{}(context, *functionId);
    return PagedList(
        context, NewestFirst(items),
        [&](const auto& item) { return item.functionId == *functionId; }, toJson);
}

}  // namespace

// Refusals come first, then the task is stored, then its run is queued. An empty optional means
// success, with `started` pointing at the stored task; on an error reply `started` is left as it
// was.
std::optional<http::Response> StartTask(Context& context, const store::Function& function,
                                        std::string query, std::string body, store::Task*& started,
                                        Awaited awaited) {
    if (!function.runner) {
        return replies::Error(409, "NO_RUNNER", "the function has never been deployed");
    }
    auto& state = context.state;
    // Each account has an equal share of the budget, so the budget as a whole holds too.
    const auto share = context.settings.storedBudget / std::max<std::size_t>(1, state.users.size());
    // The bytes count against the function's owner, whoever sent the request. Reaching the share
    // exactly is still allowed.
    if (store::TaskBytesOf(state, function.owner) + query.size() + body.size() > share) {
        auto reply = replies::Error(503, "MEMORY_BUDGET",
                                    "the account holds too much task data; collect results or "
                                    "delete functions first");
        reply.headers.push_back({"Retry-After", "5"});
        return reply;
    }
    // Tasks nobody collects must not pile up: past the history's worth waiting, the oldest one
    // is given up.
    if (store::UnfinishedCount(state, function.id) >= context.settings.taskHistory) {
        auto* oldest = store::FindTask(state, store::OldestUnfinished(state, function.id)->id);
        // Only the text of the error reply is kept. It becomes the dropped task's result, so
        // asking for that task later gives this message with status 503.
        auto reason =
            replies::Error(503, "TASK_DROPPED", "too many tasks of the function were waiting").body;
        FinishTask(state, context.changes, context.settings.taskHistory, *oldest,
                   {"FAILED", 503, "application/json", std::move(reason), context.nowMs});
    }
    store::Task task;
    task.id = ids::NewObjectId();
    task.functionId = function.id;
    task.owner = function.owner;
    task.query = std::move(query);
    task.body = std::move(body);
    task.issuedAtMs = context.nowMs;
    // The local task is moved from here, so `started` must point at the store's own object, which
    // outlives this function.
    started = &store::PutTask(context.state, std::move(task));
    store::Put(context.changes, *started);
    // Without a runner nothing is queued, and the task stays unfinished until CompleteTask makes
    // up its result.
    if (auto* runner = context.settings.runner) {
        const auto& c = function.capabilities;
        const auto* type = context.request.Find("Content-Type");
        runtime::Work work{started->id,
                           function.id,
                           runtime::ImageOf(*runner, function.id, function.runner->tag),
                           c.timeout,
                           c.cpuCount,
                           c.memSize,
                           context.request.method,
                           started->query,
                           type ? *type : "",
                           started->body,
                           awaited == Awaited::Yes};
        // Queued instead of run here, so the work waits until the stored task is committed. The
        // lambda is mutable because it moves `work` out, which makes it good for one call; the
        // runner is captured as a pointer and must still exist then.
        context.afterCommit.push_back(
            [runner, work = std::move(work)]() mutable { runtime::Run(*runner, std::move(work)); });
    }
    return std::nullopt;
}

// The empty result type makes ResultReply keep the content type that replies::Text gives.
void CompleteTask(Context& context, store::Task& task, const store::Function* function) {
    FinishTask(context.state, context.changes, context.settings.taskHistory, task,
               {"COMPLETED", 200, "", StarterOutput(function, task.body), context.nowMs});
}

// Every way a task ends here goes through this function, whether completed or dropped. It fills in
// a copy, stores that over the original, records the change and then trims the function's finished
// tasks.
void FinishTask(store::State& state, store::Changes& changes, std::size_t history,
                store::Task& task, TaskEnd end) {
    // Stored through PutTask (into the same place) so that the task counts as finished.
    auto done = task;
    done.completed = true;
    done.completedAtMs = end.atMs;
    done.status = std::move(end.status);
    done.resultStatus = end.resultStatus;
    done.resultType = std::move(end.resultType);
    done.result = std::move(end.result);
    const auto functionId = task.functionId;
    auto& stored = store::PutTask(state, std::move(done));
    store::Put(changes, stored);
    // The history keeps at least the task just finished, which its caller still holds.
    auto keep = std::max<std::size_t>(1, history);
    for (const auto& id : store::FinishedBeyond(state, functionId, keep)) {
        // Each removal is made in the state and recorded in the changes as well, so that the two
        // agree.
        store::RemoveTask(state, id);
        store::Remove(changes, store::Kind::Task, id);
    }
}

// The task's stored status becomes the HTTP status of the reply, so a failed task answers with its
// error code, not with 200.
http::Response ResultReply(const store::Task& task) {
    auto reply = replies::Text(task.resultStatus, task.result);
    // The type goes into a header line, where a line break would split the reply's head. An empty
    // or unfit one is ignored and the default type stays.
    if (!task.resultType.empty() && http::IsSafeFieldValue(task.resultType)) {
        reply.contentType = task.resultType;
    }
    return reply;
}

http::Response MetricsOf(Context& context, const store::Function& function) {
    std::int64_t today = 0, pending = 0, week = 0, completed = 0;
    // Dropping the remainder rounds down to a whole day: at 90,000,000 ms (25 hours) the remainder
    // is 3,600,000, which gives 86,400,000.
    std::int64_t midnight = context.nowMs - context.nowMs % kDayMs;  // UTC
    for (const auto& task : TasksOf(context, function.id)) {
        if (task.issuedAtMs >= midnight) ++today;
        // A sliding window of 7 times 24 hours, not a calendar week. A task issued exactly at its
        // far edge is left out.
        if (task.issuedAtMs > context.nowMs - 7 * kDayMs) ++week;
        // The conditional picks which counter to raise, so pending and completed add up to the
        // tasks still kept. Dropped tasks count as completed, because FinishTask sets that flag
        // for them too.
        ++(task.completed ? completed : pending);
    }
    return replies::Json(200, {{"todayTasks", today},
                               {"pendingTasks", pending},
                               {"weekTasks", week},
                               {"completedTasks", completed}});
}

http::Response ListBuilds(Context& context, std::string_view) {
    return ListOf<BuildsOf>(context, [](const store::Build& b) {
        json item{{"id", b.id},         {"functionId", b.functionId},
                  {"status", b.status}, {"tag", b.tag},
                  {"arch", b.arch},     {"createdAt", ids::FormatTime(b.createdAtMs)}};
        // A zero time means the build has not finished; the key is then left out instead of
        // showing the epoch.
        if (b.finishedAtMs) item["finishedAt"] = ids::FormatTime(b.finishedAtMs);
        if (!b.detail.empty()) item["detail"] = b.detail;
        return item;
    });
}

http::Response ListTasks(Context& context, std::string_view) {
    return ListOf<TasksOfFunction>(context, [](const store::Task& t) {
        json item{{"id", t.id},
                  {"functionId", t.functionId},
                  {"issuedAt", ids::FormatTime(t.issuedAtMs)},
                  {"progress", t.completed ? 100 : 0},
                  {"status", t.status}};
        // Absent until a start time is set, in the same way as the completion fields below.
        if (t.startedAtMs) item["startedAt"] = ids::FormatTime(t.startedAtMs);
        if (t.completed) {
            item["completedAt"] = ids::FormatTime(t.completedAtMs);
            item["resultStatus"] = t.resultStatus;
        }
        return item;
    });
}

// The route table asks for no particular body here, so whatever was sent is stored as the task's
// input without being parsed.
http::Response CreateTask(Context& context, std::string_view functionId) {
    return Create(context, functionId);
}

http::Response TaskResult(Context& context, std::string_view taskId) {
    return Result(context, taskId);
}

}  // namespace local::api
