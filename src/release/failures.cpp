/*
 * Prints the failure, then a hint through the call that ends the process.
 */
#include "release/failures.h"

#include "console/exit.h"
#include "console/output.h"

namespace release {

void errLatestVersion() {
    console::Println("💥 Failed to check latest version, try again later...");
    console::PrintExitError("👉 If persists, perform a clean installation!");
}

}  // namespace release
