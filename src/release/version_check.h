// The release check behind `vxcli update`: the latest release number against this build's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "release/store.h"

namespace release {

enum class Force { No, Yes };

// The hidden flags of `update`. A given version has already passed its form check.
struct UpdateFlags {
    std::optional<std::string> version;
    Force force = Force::No;
};

// The latest release number: the given version when there is one (no request is made),
// otherwise the record read from the store. Ends the process with the two failure lines when the
// record cannot be read or decoded.
std::string IsVersionValid(const UpdateFlags& flags, const StoreClient& client);

// Release numbers are fixed-width yy.mm.dd texts, so byte order is release order.
bool IsNewer(std::string_view latest, std::string_view current);

struct VersionCheck {
    std::string latest;
    bool update_offered = false;  // a newer release than this one exists, or --force was given
};

// The latest release and whether to offer it instead of `current`.
VersionCheck CheckVersion(const UpdateFlags& flags, std::string_view current);

}  // namespace release
