/*
 * Joins two path texts by trimming slashes at the seam; it works on text alone and does not
 * resolve "..".
 */
#include "templates/path.h"

namespace templates {

std::string JoinPath(std::string_view folder, std::string_view rest) {
    while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
    while (rest.starts_with('/')) rest.remove_prefix(1);
    if (folder.empty()) folder = ".";
    if (rest.empty()) return std::string(folder);
    std::string joined(folder);
    // After the trimming above, only the root "/" still ends in a slash.
    if (!joined.ends_with('/')) joined += '/';
    joined += rest;
    return joined;
}

}  // namespace templates
