#include "release/version_check.h"

#include "release/failures.h"
#include "release/record.h"

namespace release {

std::string IsVersionValid(const UpdateFlags& flags, const StoreClient& client) {
    if (flags.version) return *flags.version;
    // Why the read failed is not told apart: unreachable, refused, missing and garbled records
    // all leave nothing to decode.
    const std::optional<std::string> content = GetObject(client, "artifacts", "version.json");
    const std::optional<std::string> latest = content ? DecodeRecord(*content) : std::nullopt;
    if (!latest) errLatestVersion();
    return *latest;
}

bool IsNewer(std::string_view latest, std::string_view current) {
    // std::string_view compares through char_traits<char>, which orders bytes as unsigned.
    return latest.compare(current) > 0;
}

VersionCheck CheckVersion(const UpdateFlags& flags, std::string_view current) {
    std::string latest = IsVersionValid(flags, minioStart());
    const bool offered = IsNewer(latest, current) || flags.force == Force::Yes;
    return VersionCheck{std::move(latest), offered};
}

}  // namespace release
