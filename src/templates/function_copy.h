// Puts a copy of the user's function folder into a build directory.
#pragma once

#include <optional>
#include <string>

#include "templates/copy.h"

namespace templates {

// Makes "<build_dir>/function" (mode 0755) and copies the whole tree of `folder` into it:
// hidden entries too, symbolic links as links with the same target, permission bits kept.
// The copy stops at the first entry it cannot copy and returns it: an image built from a partial
// copy would lack the user's files.
std::optional<CopyFailure> CopyFunction(const std::string& folder, const std::string& build_dir);

}  // namespace templates
