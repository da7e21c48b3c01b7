#include "release/version_check.h"

#include "console/exit.h"
#include "console/output.h"
#include "release/record.h"
#include "settings/settings.h"

namespace release {

std::string IsVersionValid(const UpdateFlags& flags, const StoreClient& client) {
    if (flags.version) return *flags.version;
    // Why the read failed is not told apart: unreachable, refused, missing and garbled records
    // all leave nothing to decode.
    const std::optional<std::string> content = GetObject(client, "artifacts", "version.json");
    const std::optional<std::string> latest = content ? DecodeRecord(*content) : std::nullopt;
    if (!latest) {
        console::Println("💥 Failed to check latest version, try again later...");
        console::PrintExitError("👉 If persists, perform a clean installation!");
    }
    return *latest;
}

bool IsNewer(std::string_view latest, std::string_view current) {
    // std::string_view compares through char_traits<char>, which orders bytes as unsigned.
    return latest.compare(current) > 0;
}

void CheckVersion(const UpdateFlags& flags, std::string_view current) {
    const std::string latest = IsVersionValid(flags, minioStart());
    if (IsNewer(latest, current) || flags.force == Force::Yes) {
        console::Println("📻 Your version is not updated");
        console::Println("🙂 Get latest version from our website");
        console::Println("🔗 " + settings::Get(settings::Key::WebsiteUrl));
        return;
    }
    console::Println("🎉 Your version is up to date!");
}

}  // namespace release
