// The function's language, from --lang or the interactive list.
#pragma once

#include <string>

#include "cli/command.h"

namespace validate {

// A language code (go, js, py, cs, rb, rs) from --lang, or from the interactive list.
std::string IsLanguageValid(const cli::Context& flags);

// The interactive language list; ends the process with INVALID_LANG when nothing is chosen.
std::string selectLanguage();

}  // namespace validate
