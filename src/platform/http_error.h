// The platform client's failure helpers: each prints its lines and ends the process.
#pragma once

#include <string_view>

namespace platform {

enum class ConnectFailure { Fail, Bang };  // "...server [FAIL]" or "...server!"

// Turns an error reply of the platform into a short explanation.
[[noreturn]] void HTTPError(std::string_view body);

// No reply arrived: the operation's connect-failure line and the advice to try again.
[[noreturn]] void ConnectError(ConnectFailure failure);

// A success reply that could not be decoded where its zero values would pass for an answer (a
// JSON document): a line saying so and the advice to try again.
[[noreturn]] void UnreadableReply();

}  // namespace platform
