// The time limit the platform holds for a function.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct TimeLimit {
    int64_t seconds = 0;   // 0 when the reply does not say
    bool decoded = false;  // whether the reply's record decoded (RecordReply)
};

// The function's time limit.
TimeLimit GetTimeout(const std::string& function_id);

}  // namespace platform
