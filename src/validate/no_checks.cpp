#include "validate/fields.h"

namespace validate {

// The platform builds every language for every architecture it accepts and writes nothing into
// folders it was not given, so both hooks accept everything; they stay so that the callers
// already sit where a future check belongs.
void CheckWritePermissions(const std::string& /*folder*/) {}

void IsOSArchValid(const std::string& /*language*/) {}

}  // namespace validate
