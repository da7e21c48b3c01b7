// What every failed image build and publish ends with, shared by deploy and start.
#pragma once

#include <string>
#include <string_view>

#include "diagnostics/build_errors.h"

namespace commands {

// Prints the build-log service's explanation of `log` and a line end; without one, the log's
// error lines and NoAnalysisLine.
void DisplayPotentialErrors(std::string_view log);
// "🤖 No error report: " and why; empty when the analysis has an answer.
std::string NoAnalysisLine(const diagnostics::Analysis& analysis);
// Hands `log` to DisplayPotentialErrors.
void OutputBuildErrors(std::string_view log);

// Removes the build directory beside the explanation of `log`, then ends the process with 1.
[[noreturn]] void ExplainBuildFailure(const std::string& log, const std::string& build_dir);

// Removes the build directory, prints the publish failure's two lines and ends with status 1.
[[noreturn]] void errContainerStart(const std::string& reason, const std::string& build_dir);

}  // namespace commands
