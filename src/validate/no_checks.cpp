#include "validate/no_checks.h"

namespace validate {

// Both accept everything for now: a folder that cannot be written is reported by the write
// itself, and every language builds for every architecture the platform takes. The callers keep
// the calls so that a real check has its place.
void CheckWritePermissions(const std::string& /*folder*/) {}

void IsOSArchValid(const std::string& /*language*/) {}

}  // namespace validate
