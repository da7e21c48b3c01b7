// The docker command, run quietly or as a build whose steps are reported as they go, and the
// engine endpoint of its current context.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/build_progress.h"
#include "engine/process.h"

namespace engine {

// Runs docker with `args`, every stream on the null device; true when it started and exited 0.
bool RunCommand(const std::vector<std::string>& args);
// The same, started and not waited for: WaitChild gives its status once, when it is wanted. A
// child the process leaves unwaited on its way out runs on to its end unharmed.
Child StartCommand(const std::vector<std::string>& args);

struct BuildOutcome {
    bool success = false;
    std::string log;             // the build's standard error (build_log.h: bounded)
    uint64_t archive_bytes = 0;  // of the image archive a multi-architecture build wrote
};

// A multi-platform buildx build: `platforms` is the comma-separated platform list. Its steps go
// to `report`.
BuildOutcome runCommand(const std::vector<std::string>& args, const std::string& platforms,
                        const StepReport& report);

// A build for this machine's platform alone.
BuildOutcome runCommandLocal(const std::vector<std::string>& args, const StepReport& report);

// The engine endpoint of the docker command's current context. When docker cannot be run or
// fails, prints the error and ends the process with status 1.
std::string getHost();

}  // namespace engine
