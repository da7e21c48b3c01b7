#include "console/exit.h"

#include <cstdio>

namespace console {

void PrintExitError(std::string_view message) {
    std::fflush(stdout);
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    throw ExitRequest{1};
}

void Exit(int status) {
    throw ExitRequest{status};
}

}  // namespace console
