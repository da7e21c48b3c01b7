/*
 * Runs functions on the platform and reads back their results, tasks, builds and metrics.
 * FunctionInvoke creates a task and waits for its output, FunctionResult fetches the output of a
 * task that already exists, and both finish in ShowResult. The three history commands get their
 * function from HistoryTarget, fetch one reply and print it. Each command chooses its output form
 * first, then prints either lines or a single JSON document.
 */
#include "commands/function_remote.h"

#include "cli/flag_names.h"
#include "commands/json_document.h"
#include "commands/listings.h"
#include "commands/target_function.h"
#include "config/function_config.h"
#include "console/colour.h"
#include "console/output.h"
#include "console/visible.h"
#include "platform/history.h"
#include "platform/http_error.h"
#include "platform/task.h"
#include "platform/timeout.h"
#include "validate/body.h"
#include "validate/identifiers.h"
#include "validate/query.h"
#include "validate/session.h"

namespace commands {
namespace {

// The shape shared by the listings: check, validate, fetch.
std::string HistoryTarget(const cli::Context& flags) {
    validate::IsLoginValid(validate::Renew::Yes);
    console::Println("👷 Validating inputs...");
    std::string id = TargetFunctionId(flags);
    console::Println("🔍 Obtaining information...");
    return id;
}

// The JSON document takes its ID from the caller and its status and body from the result. The line
// form passes on the result alone, as FunctionInvoke has already printed the ID.
void ShowResult(Form form, const std::string& task, const platform::TaskResult& result) {
    if (form == Form::Lines) return ShowTaskResult(result);
    nlohmann::json document = {{"id", task}, {"status", result.status}};
    AddBody(document, result.body);
    PrintJson(document);
}

}  // namespace

void FunctionInvoke(const cli::Context& flags) {
    const Form form = ChooseOutputForm(flags);
    validate::IsLoginValid(validate::Renew::Yes);
    console::Println("👷 Validating inputs...");
    std::string id;
    int64_t timeout = 0;
    // With --id the time limit is asked of the platform, as no local record is consulted.
    // Otherwise both the ID and the limit come from the folder's record.
    if (flags.IsSet(cli::flag::kId)) {
        id = validate::IsIDValid(flags);
        const platform::TimeLimit limit = platform::GetTimeout(id);
        // The document does not show the limit, but the wait for the result is measured by it.
        if (form == Form::Json && !limit.decoded) platform::UnreadableReply();
        timeout = limit.seconds;
    } else {
        console::Println("📄 Obtaining local information...");
        config::Function().Load();
        id = config::Function().ID;
        timeout = config::Function().Capabilities.Timeout;
    }
    // The body and the query are both validated before the task is created, so neither check is
    // left for when the function has been set going.
    std::string body = validate::IsBodyValid(flags);
    const std::string query = validate::IsQueryValid(flags);
    console::Println("⌚ Timeout → " + console::Cyan(std::to_string(timeout)));
    console::Println("🚀 Invoking function...");
    // The body is moved into the call and must not be used afterwards.
    const platform::CreatedId created = platform::CreateTask(id, query, std::move(body));
    // The JSON document carries this ID, so a reply that could not be decoded is refused before
    // the wait begins.
    if (form == Form::Json && !created.decoded) platform::UnreadableReply();
    const std::string& task = created.id;
    console::Println("📌 ID: " + console::Visible(task));
    console::Println("📻 Waiting for task to output...");
    // The wait is measured by the function's own limit: with a recorded Timeout of 60, GetOutput
    // is given 60.
    ShowResult(form, task, platform::GetOutput(task, timeout));
}

void FunctionResult(const cli::Context& flags) {
    const Form form = ChooseOutputForm(flags);
    validate::IsLoginValid(validate::Renew::Yes);
    console::Println("👷 Validating inputs...");
    const std::string task = validate::IsIDValid(flags);
    console::Println("📻 Waiting for task to output...");
    // The task was created by an earlier command and its function's limit is not looked up, so a
    // fixed limit of 1 is passed.
    ShowResult(form, task, platform::GetOutput(task, 1));
}

void FunctionTasks(const cli::Context& flags) {
    const Form form = ChooseOutputForm(flags);
    // HistoryTarget runs as the argument, so the session check, the validation and its progress
    // lines are all done before the tasks are requested.
    const platform::ListReply list = platform::GetTasks(HistoryTarget(flags));
    if (form == Form::Lines) return ShowTasks(list);
    // The fields are grouped by kind, so a new one must be named in the group that fits its value:
    // progress is a number and issuedAt a time.
    PrintJson(ListJson(list, {.texts = {"id"}, .integers = {"progress"}, .times = {"issuedAt"}}));
}

void FunctionBuilds(const cli::Context& flags) {
    const Form form = ChooseOutputForm(flags);
    const platform::ListReply list = platform::GetBuilds(HistoryTarget(flags));
    if (form == Form::Lines) return ShowBuilds(list);
    // Builds have no integer field, so that group is left out and stays at its default.
    PrintJson(ListJson(list, {.texts = {"id", "status"}, .times = {"createdAt"}}));
}

void FunctionMetrics(const cli::Context& flags) {
    const Form form = ChooseOutputForm(flags);
    const platform::Metrics metrics = platform::GetMetrics(HistoryTarget(flags));
    if (form == Form::Lines) return ShowMetrics(metrics);
    // Checked here because the document is built from the separate counters, which would otherwise
    // be printed as if they had been read. The two list commands hand their whole reply to
    // ListJson instead.
    if (!metrics.decoded) platform::UnreadableReply();
    PrintJson({{"todayTasks", metrics.today_tasks},
               {"pendingTasks", metrics.pending_tasks},
               {"weekTasks", metrics.week_tasks},
               {"completedTasks", metrics.completed_tasks}});
}

}  // namespace commands
