// The architectures a deploy builds for.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace validate {

struct ArchList {
    std::string joined;
    std::vector<std::string> list;
};
// Drops one trailing comma and repeated elements; empty elements stay.
ArchList appendArch(const std::string& arch);

// The architectures to build for, as a list and joined by commas; amd64 alone when --arch is
// absent or empty.
ArchList IsArchValid(const cli::Context& flags);

}  // namespace validate
