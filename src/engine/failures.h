// The engine layer's failure helpers: each prints its lines and ends the process.
#pragma once

#include <string>

namespace engine {

// The binfmt or qemu utility container failed at `stage` (CTR_PULLING, CTR_CREATE, CTR_START,
// CTR_WAIT); `detail`, the engine's reason, goes first when there is one.
[[noreturn]] void errInstallEmulators(const std::string& stage, const std::string& detail = "");
[[noreturn]] void errEnableQemuStatic(const std::string& stage, const std::string& detail = "");

// The builder could not be made: the command that makes it by hand.
[[noreturn]] void errCreateBuilder(const std::string& name);

// The engine refused to stream a container's output.
[[noreturn]] void errGettingLogs();

}  // namespace engine
