// Writing a whole buffer to a file descriptor.
#pragma once

#include <string_view>

namespace util {

// Writes all of `bytes` to `fd`, resuming after short writes and interrupted calls. False on
// the first other failure, with errno telling why.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace util
