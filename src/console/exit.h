// How the program stops on a failure: print, then unwind to main, which returns the status.
#pragma once

#include <string_view>

namespace console {

// Thrown to end the process with `status`. Only main catches it; everything on the way
// unwinds normally, so destructors run and background work is joined.
struct ExitRequest {
    int status;
    // The signal the process ends by instead, once it has unwound; 0 for a plain exit.
    int signal = 0;
};

// Prints `message` and a newline on standard error and ends the process with status 1.
[[noreturn]] void PrintExitError(std::string_view message);

// Ends the process with `status` without printing anything.
[[noreturn]] void Exit(int status);

}  // namespace console
