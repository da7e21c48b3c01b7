// The machine's build set-up: a working docker command, the buildx builder "vexa", and CPU
// emulators installed once per machine.
#pragma once

#include <string_view>

namespace engine {

inline constexpr std::string_view kBuilderName = "vexa";

// Whether the emulators are still to be installed: not yet on this machine, and BUILDER does
// not skip them.
bool EmulatorsWanted();

// Ends the process unless `docker version` succeeds.
void DockerWorks();
// Makes sure the builder exists; ends the process when it cannot be made.
void CreateBuilder();
// Register QEMU emulators through the two utility images; each ends the process on failure.
void InstallEmulators();
void EnableQemuStatic();
// Stops the builder; the result is of no interest.
void StopBuilder();

}  // namespace engine
