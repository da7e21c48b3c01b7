// Repairs of the build set-up that the fix command makes beside the builder's own set-up.
#pragma once

namespace engine {

// Removes the builder; prints "🔩 buildx [OK]" or "[FAIL]" and never ends the process.
void RemoveBuilder();

// Resets the docker login state for the registry host; prints its line with "OK" or "FAIL".
void LogoutRegistry();

}  // namespace engine
