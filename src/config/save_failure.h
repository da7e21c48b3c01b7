// The line that reports a record that could not be saved, with what stands in the way when
// something does.
#pragma once

#include <string>

namespace config {

// kSaveFailed for ~/.vxconf, and kFunctionSaveFailed for .vxfunction of the current folder.
std::string SaveFailed();
std::string FunctionSaveFailed();

}  // namespace config
