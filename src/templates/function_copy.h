// Puts a copy of the user's function folder into a build directory.
#pragma once

#include <string>

namespace templates {

// Makes "<build_dir>/function" (mode 0755) and copies the whole tree of `folder` into it:
// hidden entries too, symbolic links as links with the same target, permission bits kept.
// Nothing is reported; an entry that cannot be copied is left out and the copy goes on.
void CopyFunction(const std::string& folder, const std::string& build_dir);

}  // namespace templates
