// The engine layer's failure helpers: each prints its lines and ends the process.
#pragma once

#include <string>
#include <string_view>

#include "engine/client.h"

namespace engine {

// The binfmt or qemu utility container failed at `stage` (CTR_PULLING, CTR_CREATE, CTR_START,
// CTR_WAIT); `detail`, the engine's reason, goes first when there is one.
[[noreturn]] void errInstallEmulators(const std::string& stage, const std::string& detail = "");
[[noreturn]] void errEnableQemuStatic(const std::string& stage, const std::string& detail = "");

// The builder could not be made: the command that makes it by hand.
[[noreturn]] void CreateBuilderFailed(const std::string& name);

// The engine gave no usable answer: where it was asked and why, instead of an answer that would
// pass for "nothing there".
[[noreturn]] void EngineUnasked(const Unasked& unasked);

// `line`, then the engine's own `reason` for refusing, when it gave one.
[[noreturn]] void EngineRefused(std::string_view line, const std::string& reason);

// The engine refused to stream a container's output.
[[noreturn]] void GettingLogsFailed();

}  // namespace engine
