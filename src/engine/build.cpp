#include "engine/build.h"

#include <cstdio>

#include "console/colour.h"
#include "console/output.h"

namespace engine {

BuildOutcome NormalBuild(const std::string& tag, const std::string& build_dir) {
    console::Println("⏳️ Process may take a while, please wait...");
    std::fflush(stdout);
    BuildOutcome outcome = runCommandLocal({"buildx", "build", "--load", "-t", tag, build_dir});
    if (outcome.success) {
        console::Println("🧩 Compiling image... [" + console::Green("OK") + "]");
    } else {
        console::Println("🧩 Compiling image... [" + console::Red("FAIL") +
                         "] → generating error report, please wait...");
    }
    return outcome;
}

}  // namespace engine
