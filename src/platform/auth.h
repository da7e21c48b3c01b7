// Signing in: API key for access token, and the account's details.
#pragma once

#include <string>

namespace platform {

// Exchanges `api_key` for an access token; stores both and saves.
void TryLogin(const std::string& api_key);

// Exchanges the stored API key for a fresh access token and saves it.
void NewToken();

// Fetches the account's identifier and e-mail address and saves them; returns whether the reply's
// record decoded (RecordReply), and saves nothing when it did not. An answer other than 200 is
// the platform's error: shown, and the process ends.
[[nodiscard]] bool GetUserInfo();

}  // namespace platform
