/*
 * Both functions end by throwing ExitRequest; held lines are released before the message, so
 * standard error shows them in order.
 */
#include "console/exit.h"

#include <cstdio>

#include "console/output.h"

namespace console {

void PrintExitError(std::string_view message) {
    ReleaseHeld();
    std::fflush(stdout);
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    throw ExitRequest{1};
}

void Exit(int status) {
    if (status != 0) ReleaseHeld();
    throw ExitRequest{status};
}

}  // namespace console
