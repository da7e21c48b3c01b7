// Remote execution: starting a task of a deployed function and waiting for its output.
#pragma once

#include <cstdint>
#include <string>

#include "platform/reply_json.h"

namespace platform {

// Starts the function with `body` (sent as given, even when empty) and returns the new task's
// ID. `query` is empty or "?" followed by decoded query text; it is encoded again for the
// request line so that the platform receives the same query.
CreatedId CreateTask(const std::string& function_id, const std::string& query, std::string body);

// What a task's function answered: the status it gave and its body, as the platform sent it.
struct TaskResult {
    long status = 0;
    std::string body;
};

// Polls the task's result up to six times, pausing budget/5, /4, /3, /2 and /1 seconds between
// attempts, and returns the first reply that is not 404. Ends the process when every attempt
// went unanswered or got 404, or its body did not arrive whole.
TaskResult GetOutput(const std::string& task_id, int64_t budget_seconds);

// The query suffix of a request line: "?" and the decoded text with every byte outside the
// query's own characters percent-encoded. Ends the process on a control character.
std::string EncodeQuerySuffix(const std::string& query);

}  // namespace platform
