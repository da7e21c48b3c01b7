// `function start --watch`: once the function runs, each edit of its folder builds the image
// again and, when the build succeeds, puts the new version in place on the same port.
#pragma once

#include <string>

#include "engine/containers.h"

namespace commands {

// Watches `folder` (of `language`) until Ctrl+C, with the container `run` describes already
// running; ends by removing the container, a build in progress and its folder.
void WatchFunction(const engine::RunSettings& run, const std::string& language,
                   const std::string& folder);

}  // namespace commands
