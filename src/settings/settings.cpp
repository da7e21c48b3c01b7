#include "settings/settings.h"

#include <cstddef>
#include <cstdlib>
#include <iterator>

namespace settings {
namespace {

// Nothing for a number past the last key: callers that walk the keys by number (the manual page
// generator) stop there instead of reading beyond the table.
const table::Entry* Lookup(Key key) {
    const auto index = static_cast<std::size_t>(key);
    return index < std::size(table::kEntries) ? &table::kEntries[index] : nullptr;
}

}  // namespace

std::string Get(Key key) {
    const table::Entry* entry = Lookup(key);
    if (entry == nullptr) return {};
    if (const char* value = std::getenv(entry->variable)) return value;
    return entry->fallback;
}

const char* EnvName(Key key) {
    const table::Entry* entry = Lookup(key);
    return entry != nullptr ? entry->variable : "";
}

}  // namespace settings
