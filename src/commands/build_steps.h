// The builder and image-build steps of deploy, start and fix, with the lines each one shows.
#pragma once

#include <string>

#include "engine/builder.h"
#include "engine/run_command.h"

namespace commands {

// A working docker command and the builder, then the emulators unless BUILDER skips them or
// they are in; their installation is remembered in the global record.
void SetupBuilder();
// The same with the docker command's questions asked earlier (engine::AskBuilder).
void SetupBuilder(const engine::BuilderQuestions& asked);

// Each installs its emulators and says so; a failure ends the process.
void InstallEmulators();
void EnableQemuStatic();

// The local image of `start`: the waiting line, the build, its result line.
engine::BuildOutcome NormalBuild(const std::string& tag, const std::string& build_dir);

// The multi-architecture archive of `deploy`: the waiting line, the build, its result line.
engine::BuildOutcome ExportMultiArchBuild(const std::string& tag, const std::string& architectures,
                                          const std::string& build_dir);

// "🧩 Compiling multi-arch image... [OK] (5mb)" for an archive of `bytes`.
std::string ArchiveLine(uint64_t bytes);

}  // namespace commands
