// Checks that run before a command does its work: the session, the environment, confirmations
// and the current function's consistency.
#pragma once

#include <string>

#include "cli/command.h"

namespace validate {

enum class Renew { No, Yes };

// Ends the process unless someone is signed in; with Renew::Yes replaces a token that has a
// minute or less left.
void IsLoginValid(Renew renew);

// Sets Server and Registry from the `name` flag, in memory only.
void IsEnvironmentValid(const cli::Context& flags);

// Ends the process unless the user answers "y" (any case).
void IsConditionsAccepted();

// Ends the process when the current function belongs to another account.
void IsSameOwner();

// Ends the process when `code` differs from the current function's language.
void IsSameLanguage(const std::string& code);

}  // namespace validate
