// The build runner's progress path over a long build log: a stand-in docker writes N lines of
// buildx output on standard error and runCommandLocal reads them, keeps the log and moves the
// bar. Prints lines per second and the peak memory beside the kept log's size.
//   build/bench/vx_build_progress_bench [lines] > /dev/null   (results go to standard error)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/global_config.h"
#include "engine/run_command.h"

int main(int argc, char** argv) {
    const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vx-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    {
        std::ofstream log(folder / "build.log");
        for (long i = 0; i < lines; ++i) {
            log << "#" << (i % 40 + 5) << " [" << (i % 9 + 1) << "/9] RUN step " << i
                << " of the build, with some words to make a line\n";
        }
        std::ofstream docker(folder / "docker");
        docker << "#!/bin/sh\nexec cat '" << (folder / "build.log").string() << "' >&2\n";
    }
    std::filesystem::permissions(folder / "docker", std::filesystem::perms::owner_all);
    const std::string path = folder.string() + ":" + std::getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    config::Global().Tty = true;

    const auto start = std::chrono::steady_clock::now();
    const engine::BuildOutcome outcome = engine::runCommandLocal({"buildx", "build"});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::fprintf(stderr,
                 "lines: %ld  success: %d  seconds: %.3f  lines/s: %.0f\n"
                 "kept log: %.1f MiB  peak memory: %.1f MiB\n",
                 lines, outcome.success ? 1 : 0, seconds, lines / seconds,
                 outcome.log.size() / 1048576.0, usage.ru_maxrss / 1024.0);
    std::filesystem::remove_all(folder);
    return outcome.success ? 0 : 1;
}
