// The lines of a failed build's log that show why it failed, for when no explanation comes.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace diagnostics {

struct ErrorLines {
    std::vector<std::string_view> lines;  // views into the log, each cut to kMaxErrorLine
    size_t left_out = 0;                  // chosen lines before these that were not kept
};

inline constexpr size_t kMaxErrorLines = 20;
inline constexpr size_t kMaxErrorLine = 400;

// The lines of the build step that failed (buildx marks it "#N ERROR") and the builder's own
// "ERROR" lines; without a failed step, the lines that say error, fail or fatal; without those,
// the log's last lines. At most `max_lines`, the last ones: a build's failure is where it
// stopped.
ErrorLines FindErrorLines(std::string_view log, size_t max_lines = kMaxErrorLines);

}  // namespace diagnostics
