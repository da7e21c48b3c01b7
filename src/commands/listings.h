// The default (line) form of what the clients return: list rows, counters, results, hints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/containers.h"
#include "platform/history.h"
#include "platform/reply_json.h"
#include "platform/task.h"

namespace commands {

// Each lists its rows under a header with the total, or ends the process with a hint when
// the list is empty.
void ShowFunctions(const platform::ListReply& list);
void ShowNodes(const platform::ListReply& list);
void ShowEndpoints(const platform::ListReply& list);
void ShowTasks(const platform::ListReply& list);
void ShowBuilds(const platform::ListReply& list);

// The four task counters and the closing message.
void ShowMetrics(const platform::Metrics& metrics);

// "🧾 STATUS → BODY".
void ShowTaskResult(const platform::TaskResult& result);

// The running function containers, or the line saying there are none.
void ShowRunning(const engine::RunningFunctions& running);

// The line for each step of removing the function's container (engine::StopContainer).
void ShowRemoval(engine::Removal step);

// The marker of a node's state in the list.
std::string isAvailable(bool available);

// "dd/mm HH:MM" of an RFC 3339 time stamp in the local zone; the zero instant when it does not
// parse.
std::string LocalDayTime(std::string_view stamp);

}  // namespace commands
