// Building the function's image for this machine and loading it into the local engine.
#pragma once

#include <string>

#include "engine/run_command.h"

namespace engine {

// Builds `build_dir` into the local image `tag`, its steps going to `report`. The caller handles a
// failure: removing the build directory and explaining the log.
BuildOutcome NormalBuild(const std::string& tag, const std::string& build_dir,
                         const StepReport& report);

}  // namespace engine
