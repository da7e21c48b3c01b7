#include "commands/target_function.h"

#include "config/function_config.h"
#include "validate/identifiers.h"

namespace commands {

std::string TargetFunctionId(const cli::Context& flags) {
    if (flags.IsSet("id")) return validate::IsIDValid(flags);
    config::Function().Load();
    return config::Function().ID;
}

}  // namespace commands
