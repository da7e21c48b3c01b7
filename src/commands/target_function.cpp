#include "commands/target_function.h"

#include "cli/flag_names.h"
#include "config/function_config.h"
#include "validate/identifiers.h"

namespace commands {

std::string TargetFunctionId(const cli::Context& flags) {
    if (flags.IsSet(cli::flag::kId)) return validate::IsIDValid(flags);
    config::Function().Load();
    return config::Function().ID;
}

}  // namespace commands
