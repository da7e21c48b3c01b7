// Settings fixed at build time, each overridable at run time by its environment variable. The
// keys and their defaults come from the table in cmake/Settings.cmake.
#pragma once

#include <string>

#include "settings/settings_table.h"

namespace settings {

// The value of a setting: the environment variable when it is set (even to an empty text),
// otherwise the build-time default.
std::string Get(Key key);

// The environment variable that overrides `key`.
const char* EnvName(Key key);

}  // namespace settings
