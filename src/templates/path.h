// Path text helpers shared by the copiers.
#pragma once

#include <string>
#include <string_view>

namespace templates {

// `folder` and `rest` joined by exactly one "/". An empty folder means the current one, so a
// relative rest stays relative instead of landing at the file-system root.
std::string JoinPath(std::string_view folder, std::string_view rest);

}  // namespace templates
