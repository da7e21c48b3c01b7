// The fresh folders that image builds work in.
#pragma once

#include <string>

namespace templates {

// Makes a new, randomly named folder inside "<temporary directory>/vx" (the shared folder is
// made with mode 0700 when missing) and returns its path. Ends the process with
// "📁 Failed to create a build directory" when none can be made: never returns an empty path.
std::string GetTempDir();

// The system's temporary directory: $TMPDIR, or "/tmp" when that is unset or empty.
std::string TempDirectory();

}  // namespace templates
