/*
 * Ends a failed build or publish: the build folder is removed, the user is told what is known, and
 * the process stops. Neither of the two ending functions returns to its caller.
 */
#include "commands/build_failure.h"

#include <thread>

#include "console/colour.h"
#include "console/exit.h"
#include "console/output.h"
#include "console/visible.h"
#include "diagnostics/build_errors.h"
#include "settings/settings.h"
#include "templates/folder.h"

namespace commands {

void DisplayPotentialErrors(std::string_view log) {
    if (const auto answer = diagnostics::ExplainBuild(log)) {
        // The explanation goes through console::Visible, with its line ends kept so that it can
        // span several lines.
        console::Println(console::Visible(*answer, console::LineEnds::Keep));
    }
}

void OutputBuildErrors(std::string_view log) {
    DisplayPotentialErrors(log);
}

void ExplainBuildFailure(const std::string& log, const std::string& build_dir) {
    // The analysis waits on the network; the folder's removal needs none of it.
    std::jthread removal([build_dir] { templates::Remove(build_dir); });
    OutputBuildErrors(log);
    // Exit does not return, so the thread's destructor cannot be relied on to wait; without this
    // join the process could end with the folder half removed.
    removal.join();
    console::Exit(1);
}

void errContainerStart(const std::string& reason, const std::string& build_dir) {
    templates::Remove(build_dir);
    console::Println("\n😐 Error while processing image... → " +
                     console::Red(console::Visible(reason)));
    console::PrintExitError("👉 Please report this via mail → " +
                            settings::Get(settings::Key::SupportEmail));
}

}  // namespace commands
