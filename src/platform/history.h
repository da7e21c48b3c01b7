// A function's past: its tasks, its image builds and its task counters.
#pragma once

#include <cstdint>
#include <string>

#include "platform/reply_json.h"

namespace platform {

// The first page of the function's tasks ("id", "issuedAt", "progress") and of its image
// builds ("id", "status", "createdAt"), with the total of each.
ListReply GetTasks(const std::string& function_id);
ListReply GetBuilds(const std::string& function_id);

// The function's four task counters.
struct Metrics {
    int64_t today_tasks = 0;
    int64_t pending_tasks = 0;
    int64_t week_tasks = 0;
    int64_t completed_tasks = 0;
    bool decoded = false;  // whether the reply's record decoded (RecordReply)
};
Metrics GetMetrics(const std::string& function_id);

}  // namespace platform
