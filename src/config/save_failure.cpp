#include "config/save_failure.h"

#include <filesystem>

#include "config/file_io.h"
#include "config/function_config.h"
#include "config/global_config.h"
#include "console/visible.h"

namespace config {
namespace {

std::string WithObstacle(std::string line, const std::string& path) {
    const std::string obstacle = SaveObstacle(path);
    if (!obstacle.empty()) line += " (" + console::Visible(obstacle) + ")";
    return line;
}

}  // namespace

std::string SaveFailed() {
    return WithObstacle(kSaveFailed, GlobalConfigPath());
}

std::string FunctionSaveFailed() {
    // Named from the folder it is in, so that what stands in the way reads as a full path.
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    return WithObstacle(kFunctionSaveFailed, error ? ".vxfunction" : folder / ".vxfunction");
}

}  // namespace config
