// `function start --watch`: once the function runs, each edit of its folder builds the image
// again and, when the build succeeds, puts the new version in place on the same port.
#pragma once

#include <string>

#include "engine/containers.h"

namespace commands {

// Starts the container `run` describes and watches `folder` (of `language`) until Ctrl+C, a
// closed terminal or the termination signal; ends by removing the container, a build in
// progress and its folder. When the folder is moved away or deleted it ends the same way,
// saying so, with status 1.
void WatchFunction(const engine::RunSettings& run, const std::string& language,
                   const std::string& folder);

}  // namespace commands
