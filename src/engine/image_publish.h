// Multi-architecture images: built into an OCI archive in the build directory, then handed to
// the platform's registry by the publisher container.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/run_command.h"

namespace engine {

inline constexpr const char* kPublisherImage = "vexalabs/publisher";

// "amd64,arm64," -> "linux/amd64,linux/arm64": one trailing comma dropped, each name mapped.
std::string getPlatforms(const std::string& architectures);

// Builds `build_dir` for the architectures into "<build_dir>/oci.tar", named
// "<registry>/<function ID>:<tag>", with the archive's size; its steps go to `report`. A build
// that left no archive failed. The caller handles a failure: removing the build directory and
// explaining the log.
BuildOutcome ExportMultiArchBuild(const std::string& tag, const std::string& architectures,
                                  const std::string& build_dir, const StepReport& report);

// Runs the publisher on the archive. Nothing when it exited 0; otherwise the reason to report:
// the failed step's word (CTR_PULLING, CTR_CREATE, CTR_START, CTR_WAIT), "FAIL" when the
// publisher exited non-zero without a readable reason, or the reason it wrote on its standard
// error.
std::optional<std::string> PushImage(const std::string& tag, const std::string& build_dir);

}  // namespace engine
