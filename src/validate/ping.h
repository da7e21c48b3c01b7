// Whether the platform can be reached before work that needs it begins.
#pragma once

namespace validate {

// Ends the process with NO_CONNECTION unless the production API's health endpoint answers 204.
void PingCheck();

}  // namespace validate
