// Repairs of the build set-up that the fix command makes beside the builder's own set-up.
#pragma once

#include <string>

namespace engine {

// Removes the builder; whether that worked. Never ends the process.
bool RemoveBuilder();

// Resets the docker login state for the registry host.
struct RegistryLogout {
    std::string host;
    bool ok = false;
};
RegistryLogout LogoutRegistry();

}  // namespace engine
