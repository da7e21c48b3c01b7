/*
 * Ends a failed image build or publish: it shows why, removes the build directory and exits.
 * ExplainBuildFailure sends the log through OutputBuildErrors to DisplayPotentialErrors, which
 * prints the analysis when there is an answer, and otherwise the log's own error lines followed by
 * the reason NoAnalysisLine gives. errContainerStart does the same job for a failed publish,
 * without an analysis. Text from the service and from the log passes through console::Visible
 * before it is printed.
 */
#include "commands/build_failure.h"

#include <thread>

#include "console/colour.h"
#include "console/exit.h"
#include "console/output.h"
#include "console/visible.h"
#include "diagnostics/build_errors.h"
#include "diagnostics/error_lines.h"
#include "settings/settings.h"
#include "templates/folder.h"

namespace commands {
namespace {

std::string Seconds(std::chrono::seconds limit) {
    return std::to_string(limit.count()) + " s";
}

// Everything from the service and from libcurl is outside text, shown on this one line.
std::string Detail(const std::string& text) {
    return text.empty() ? "" : " (" + console::Visible(text) + ")";
}

}  // namespace

std::string NoAnalysisLine(const diagnostics::Analysis& analysis) {
    using diagnostics::NoAnswer;
    // Appended only to the reasons that arise once a request has a destination; the empty log,
    // token and address cases leave it out. An empty origin adds nothing, so no bare arrow is
    // printed.
    const std::string at = analysis.origin.empty() ? "" : " → " + console::Visible(analysis.origin);
    std::string why;
    switch (analysis.reason) {
        case NoAnswer::None:
            return "";
        case NoAnswer::EmptyLog:
            why = "the build printed nothing to explain";
            break;
        case NoAnswer::NoToken:
            why = "no analysis service token is set (VX_AI_TOKEN)";
            break;
        case NoAnswer::BadToken:
            why = "the analysis service token (VX_AI_TOKEN) is not a token in Base64";
            break;
        case NoAnswer::NoAddress:
            why = "no analysis service address is set (VX_AI_URL)";
            break;
        case NoAnswer::Unreachable:
            why = "the analysis service could not be reached" + Detail(analysis.detail) + at;
            break;
        case NoAnswer::TimedOut:
            // A limit of 30 seconds reads "did not answer within 30 s (VX_AI_LIMIT)", naming the
            // setting that changes it.
            why = "the analysis service did not answer within " + Seconds(analysis.limit) +
                  " (VX_AI_LIMIT)" + at;
            break;
        case NoAnswer::ErrorReply:
            why = "the analysis service answered with status " + std::to_string(analysis.status) +
                  Detail(analysis.detail) + at;
            break;
        case NoAnswer::Incomplete:
            why = "the analysis service's answer did not arrive whole" + at;
            break;
        case NoAnswer::NoChoices:
            why = "the analysis service's answer held no explanation" + at;
            break;
    }
    return "🤖 No error report: " + why;
}

void DisplayPotentialErrors(std::string_view log) {
    const diagnostics::Analysis analysis = diagnostics::ExplainBuild(log);
    if (analysis.answer) {
        // The answer may run over several lines, so its line ends are kept; the other texts here
        // are each shown on a single line.
        console::Println(console::Visible(*analysis.answer, console::LineEnds::Keep));
        return;
    }
    // Without an explanation the builder's own words are the best there is.
    const diagnostics::ErrorLines errors = diagnostics::FindErrorLines(log);
    if (!errors.lines.empty()) {
        console::Println("📜 The build's error lines:");
        // With 12 lines left out, the note reads "[... 12 earlier lines left out ...]". It stands
        // above the lines shown because the missing ones came before them.
        if (errors.left_out > 0) {
            console::Println("   [... " + std::to_string(errors.left_out) +
                             " earlier lines left out ...]");
        }
        for (std::string_view line : errors.lines) console::Println("   " + console::Visible(line));
    }
    console::Println(NoAnalysisLine(analysis));
}

void OutputBuildErrors(std::string_view log) {
    DisplayPotentialErrors(log);
}

void ExplainBuildFailure(const std::string& log, const std::string& build_dir) {
    // The analysis waits on the network; the folder's removal needs none of it.
    std::jthread removal([build_dir] { templates::Remove(build_dir); });
    OutputBuildErrors(log);
    // Exit does not return, so the removal is waited for here instead of at the end of the scope;
    // otherwise the process could end with the folder half removed.
    removal.join();
    console::Exit(1);
}

void errContainerStart(const std::string& reason, const std::string& build_dir) {
    // Comes first because PrintExitError ends the process, and nothing after it would run.
    templates::Remove(build_dir);
    console::Println("\n😐 Error while processing image... → " +
                     console::Red(console::Visible(reason)));
    console::PrintExitError("👉 Please report this via mail → " +
                            settings::Get(settings::Key::SupportEmail));
}

}  // namespace commands
