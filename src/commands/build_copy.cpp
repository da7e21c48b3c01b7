/*
 * Fills a build folder in two copies, wrapper first and function files second, and stops at the
 * first failure.
 */
#include "commands/build_copy.h"

#include "console/exit.h"
#include "templates/copy.h"
#include "templates/folder.h"
#include "templates/function_copy.h"

namespace commands {

void CopyBuildSources(const std::string& language, const std::string& folder,
                      const std::string& build_dir) {
    auto failure = templates::CopySource(language, build_dir);
    if (!failure) failure = templates::CopyFunction(folder, build_dir);
    if (!failure) return;
    // Must come before PrintExitError, which does not return.
    templates::Remove(build_dir);
    console::PrintExitError(templates::DescribeFailure(*failure));
}

}  // namespace commands
