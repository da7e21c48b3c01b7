// Reading a secret at a prompt.
#pragma once

#include <string>
#include <string_view>

namespace console {

// ScanInput for a secret: on a terminal the typed line is not echoed, and `shown` of it (a masked
// form) and a line end are written after it instead, so the prompt's line ends with what may be
// seen. The terminal gets its echo back however the read ends, an interrupt included. Other
// standard inputs are read as ScanInput reads them.
using Masker = std::string (*)(const std::string&);
std::string ScanSecret(std::string_view prompt, std::string_view flag, Masker shown);

}  // namespace console
