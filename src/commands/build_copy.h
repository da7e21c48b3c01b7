// Filling a build folder with the runtime wrapper and the function's own files.
#pragma once

#include <string>

namespace commands {

// Copies the language's runtime wrapper and the function folder into `build_dir`. A failed write
// removes the build folder and ends the process: an image missing the user's files must never
// be built.
void CopyBuildSources(const std::string& language, const std::string& folder,
                      const std::string& build_dir);

}  // namespace commands
