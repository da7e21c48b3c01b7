// What every failed image build and publish ends with, shared by deploy and start.
#pragma once

#include <string>

namespace commands {

// Removes the build directory beside the explanation of `log`, then ends the process with 1.
[[noreturn]] void ExplainBuildFailure(const std::string& log, const std::string& build_dir);

// Removes the build directory, prints the publish failure's two lines and ends with status 1.
[[noreturn]] void errContainerStart(const std::string& reason, const std::string& build_dir);

}  // namespace commands
