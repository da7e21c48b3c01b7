// Hooks for checks the platform does not ask for yet.
#pragma once

#include <string>

namespace validate {

// Both accept everything.
void CheckWritePermissions(const std::string& folder);
void IsOSArchValid(const std::string& language);

}  // namespace validate
