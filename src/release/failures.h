// The release layer's failure helper: it prints its lines and ends the process.
#pragma once

namespace release {

// The release record could not be read or decoded.
[[noreturn]] void errLatestVersion();

}  // namespace release
