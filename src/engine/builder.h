// The machine's build set-up: a working docker command, the buildx builder "vexa", and CPU
// emulators installed once per machine.
#pragma once

#include <string_view>

#include "engine/process.h"

namespace engine {

inline constexpr std::string_view kBuilderName = "vexa";

// Whether the emulators are still to be installed: not yet on this machine, and BUILDER does
// not skip them.
bool EmulatorsWanted();

// Ends the process unless `docker version` succeeds.
void DockerWorks();
// Makes sure the builder exists; ends the process when it cannot be made.
void CreateBuilder();

// The two questions of DockerWorks and CreateBuilder, asked at once and answered later: each is
// a docker command that takes a tenth of a second to start, which the steps run in between hide.
// Each child is waited for once, by the overloads below.
struct BuilderQuestions {
    Child version;  // docker version
    Child inspect;  // docker buildx inspect vexa
};
BuilderQuestions AskBuilder();
void DockerWorks(const BuilderQuestions& asked);
void CreateBuilder(const BuilderQuestions& asked);
// Register QEMU emulators through the two utility images; each ends the process on failure.
void InstallEmulators();
void EnableQemuStatic();
// Stops the builder; the result is of no interest.
void StopBuilder();
// The same, started beside whatever comes next; WaitChild ends it.
Child StartStoppingBuilder();

}  // namespace engine
