#include "settings/settings.h"

#include <cstdlib>

namespace settings {
namespace {

const table::Entry& Lookup(Key key) {
    return table::kEntries[static_cast<int>(key)];
}

}  // namespace

std::string Get(Key key) {
    const table::Entry& entry = Lookup(key);
    if (const char* value = std::getenv(entry.variable)) return value;
    return entry.fallback;
}

const char* EnvName(Key key) {
    return Lookup(key).variable;
}

}  // namespace settings
