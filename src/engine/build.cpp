/*
 * Hands buildx a fixed argument list and returns runCommandLocal's outcome unchanged.
 */
#include "engine/build.h"

namespace engine {

BuildOutcome NormalBuild(const std::string& tag, const std::string& build_dir) {
    return runCommandLocal({"buildx", "build", "--load", "-t", tag, build_dir});
}

}  // namespace engine
