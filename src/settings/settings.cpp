#include "settings/settings.h"

#include <cstdlib>
#include <iterator>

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
    // Callers walk the keys from zero and stop at the first one without a variable.
    const auto index = static_cast<size_t>(key);
    if (index >= std::size(table::kEntries)) return "";
    return Lookup(key).variable;
}

}  // namespace settings
