// Actions of the account and environment commands: login, logout, info, env.
#pragma once

#include <string>
#include <string_view>

#include "cli/command.h"
#include "config/instant.h"

namespace commands {

void Login(const cli::Context& flags);
void Logout(const cli::Context& flags);
void Info(const cli::Context& flags);
void Env(const cli::Context& flags);

// Whether `login` is refused at `now` for a token expiring at `expiry`: until one calendar
// month after the expiry, minus two hours.
bool LoginStillValid(config::Instant expiry, config::Instant now);

// The server address as shown to the user: without the user name and password it may carry.
std::string ShownServer(std::string_view url);

}  // namespace commands
