// The release record "version.json": a JSON object whose "vxcli" member holds the latest
// release number.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace release {

// The "vxcli" text of a release record; empty when the member is missing or null. Nothing when
// `content` is not one JSON object or the member is not a text.
std::optional<std::string> DecodeRecord(std::string_view content);

}  // namespace release
