#include "engine/run_command.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "console/exit.h"
#include "engine/build_interrupt.h"
#include "engine/build_progress.h"
#include "engine/process.h"
#include "util/trim.h"

namespace engine {
namespace {

// Looked up on PATH, like any command the user types.
const std::string kDocker = "docker";

BuildOutcome RunBuild(const std::vector<std::string>& args, int64_t platforms,
                      const StepReport& report) {
    BuildOutcome outcome;
    BuildInterrupts interrupts;
    const Child child = StartChild(kDocker, args, ChildStream::Null, ChildStream::Pipe,
                                   ChildEnvironment::Experimental, ChildGroup::Own);
    if (child.pid <= 0) return outcome;
    interrupts.Started(child.pid);

    // The log is kept whoever follows the steps: a failure must be explained wherever the build
    // ran.
    BuildProgress progress(platforms, report);
    // Read on this thread until the stream ends, and only then wait: a build that writes much
    // never blocks on a full pipe.
    static constexpr size_t kChunk = 64 * 1024;
    std::string buffer(kChunk, '\0');
    for (;;) {
        const ssize_t got = read(child.pipe_fd, buffer.data(), kChunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        progress.Feed(std::string_view(buffer.data(), static_cast<size_t>(got)));
    }
    close(child.pipe_fd);
    progress.Finish();
    outcome.success = WaitChild(child) == 0;
    interrupts.EndIfStopped();
    outcome.log = progress.Log();
    return outcome;
}

}  // namespace

bool RunCommand(const std::vector<std::string>& args) {
    return WaitChild(StartCommand(args)) == 0;
}

Child StartCommand(const std::vector<std::string>& args) {
    return StartChild(kDocker, args, ChildStream::Null, ChildStream::Null,
                      ChildEnvironment::Experimental);
}

BuildOutcome runCommand(const std::vector<std::string>& args, const std::string& platforms,
                        const StepReport& report) {
    const int64_t count = std::count(platforms.begin(), platforms.end(), ',') + 1;
    return RunBuild(args, count, report);
}

BuildOutcome runCommandLocal(const std::vector<std::string>& args, const StepReport& report) {
    return RunBuild(args, 1, report);
}

std::string getHost() {
    const Captured captured = CaptureOutput(
        kDocker,
        {"context", "list", "--format", "{{if eq .Current true}}{{.DockerEndpoint}}{{end}}"});
    if (!captured.started) {
        console::PrintExitError("exec: \"docker\": executable file not found in $PATH");
    }
    if (captured.status != 0) {
        console::PrintExitError(captured.status < 0
                                    ? std::string("signal: killed")
                                    : "exit status " + std::to_string(captured.status));
    }
    // The template prints an empty line for each context that is not current, so trimming leaves
    // just the endpoint.
    return std::string(util::Trim(captured.out));
}

}  // namespace engine
