// A function's past: its tasks, its image builds and its task counters, printed as listings.
#pragma once

#include <string>
#include <string_view>

#include "config/instant.h"

namespace platform {

// Print the list, or end the process with a hint when it is empty.
void GetTasks(const std::string& function_id);
void GetBuilds(const std::string& function_id);

// Prints the four task counters and the closing message.
void GetMetrics(const std::string& function_id);

// "dd/mm HH:MM" of an RFC 3339 time stamp in the local zone; the zero instant when it does not
// parse.
std::string LocalDayTime(std::string_view stamp);

}  // namespace platform
