// Actions that bring a function's local folder into existence or up to date:
// `function init`, `function restore`, `function sync` and `function lang`.
#pragma once

#include "cli/command.h"

namespace commands {

void FunctionInit(const cli::Context& flags);
void FunctionRestore(const cli::Context& flags);
void FunctionSync(const cli::Context& flags);
void FunctionLang(const cli::Context& flags);

}  // namespace commands
