#include "engine/build.h"

#include <string>

#include "engine/builder.h"

namespace engine {

BuildOutcome NormalBuild(const std::string& tag, const std::string& build_dir,
                         const StepReport& report) {
    // Named, not taken from the user's current builder: CreateBuilder made sure of "vexa" and
    // never makes an existing one current, and another builder (buildx's docker-driver default)
    // may not build what this one does.
    return runCommandLocal(
        {"buildx", "build", "--builder", std::string(kBuilderName), "--load", "-t", tag, build_dir},
        report);
}

}  // namespace engine
