/*
 * Prepares the image builder and runs the two kinds of image build, printing what happens at each
 * stage. SetupBuilder checks docker, creates the builder and, when emulators are wanted, installs
 * them and records that in the global configuration. Both builds take the same path: a waiting
 * line, a BuildBar moved by the engine's reports, then a result line. The outcome goes back to the
 * caller, which has to deal with a failure and its log.
 */
#include "commands/build_steps.h"

#include <cstdio>

#include "commands/build_bar.h"
#include "config/global_config.h"
#include "console/colour.h"
#include "console/output.h"
#include "engine/build.h"
#include "engine/builder.h"
#include "engine/image_publish.h"

namespace commands {
namespace {

// Lines before a long build are pushed out at once, so they show while it runs.
void Waiting(std::string_view line) {
    console::Println(line);
    // Output to a pipe or a file is normally held in a buffer, where this line would otherwise
    // stay until long after the build began.
    std::fflush(stdout);
}

constexpr std::string_view kReportFollows = "] → generating error report, please wait...";

// The bar needs a terminal; the build's log is kept without one all the same.
std::FILE* BarStream() {
    return config::Global().Tty ? stdout : nullptr;
}

}  // namespace

void SetupBuilder() {
    SetupBuilder(engine::AskBuilder());
}

void SetupBuilder(const engine::BuilderQuestions& asked) {
    engine::DockerWorks(asked);
    engine::CreateBuilder(asked);
    // Leaving here touches nothing in the global record: Emulator keeps its value and no save
    // takes place.
    if (!engine::EmulatorsWanted()) return;
    InstallEmulators();
    EnableQemuStatic();
    config::GlobalConfig& global = config::Global();
    // Set only after both installers have returned. A failed installation ends the process before
    // this point, so the record never claims emulators that did not go in.
    global.Emulator = true;
    global.Save();
}

void InstallEmulators() {
    engine::InstallEmulators();
    console::Println("🔩 binfmt [" + console::Green("OK") + "]");
}

void EnableQemuStatic() {
    engine::EnableQemuStatic();
    console::Println("🔩 qemu-static [" + console::Green("OK") + "]");
}

engine::BuildOutcome NormalBuild(const std::string& tag, const std::string& build_dir) {
    Waiting("⏳️ Process may take a while, please wait...");
    // A local of this function because the report given to the engine refers to it: the bar has to
    // live until the build call below returns.
    BuildBar bar("🧩 Compiling image...", BarStream());
    engine::BuildOutcome outcome = engine::NormalBuild(tag, build_dir, bar.Report());
    if (outcome.success) {
        console::Println("🧩 Compiling image... [" + console::Green("OK") + "]");
    } else {
        // The line promises an error report that is not made here; the caller produces it from the
        // outcome's log.
        console::Println("🧩 Compiling image... [" + console::Red("FAIL") +
                         std::string(kReportFollows));
    }
    return outcome;
}

engine::BuildOutcome ExportMultiArchBuild(const std::string& tag, const std::string& architectures,
                                          const std::string& build_dir) {
    Waiting("⌛ Process may take a while, please wait...");
    BuildBar bar("🧩 Compiling multi-arch image...", BarStream());
    engine::BuildOutcome outcome =
        engine::ExportMultiArchBuild(tag, architectures, build_dir, bar.Report());
    if (outcome.success) {
        console::Println(ArchiveLine(outcome.archive_bytes));
    } else {
        console::Println("🧩 Compiling multi-arch image... [" + console::Red("FAILED") +
                         std::string(kReportFollows));
    }
    return outcome;
}

std::string ArchiveLine(uint64_t bytes) {
    // Whole mebibytes, rounded down by the integer division: 5767168 bytes are 5.5 times 1048576
    // and show as "5mb", and an archive smaller than 1048576 bytes shows as "0mb".
    return "🧩 Compiling multi-arch image... [" + console::Green("OK") + "] (" +
           std::to_string(bytes / 1048576) + "mb)";
}

}  // namespace commands
