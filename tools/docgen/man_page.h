// The manual page vxcli(1): commands and flags from the tree, the settings' variables, files,
// exit status and an example session.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"

namespace docgen {

struct Setting {
    std::string variable;  // e.g. VX_API_URL
    std::string meaning;   // what it sets; never its value
};

struct ManPageInput {
    std::string date;  // shown in the page's footer
    std::vector<Setting> settings;
};

std::string ManPage(const cli::App& app, const ManPageInput& input);

// The lines of the example session ("vxcli ..." or another shell command), in order.
const std::vector<std::string>& ExampleSession();

// Why a "vxcli ..." line does not fit the visible tree (an unknown or hidden command or flag),
// or nothing when it does. Words are split on spaces; quoted values must hold none.
std::optional<std::string> CheckExample(const cli::App& app, const std::string& line);

}  // namespace docgen
