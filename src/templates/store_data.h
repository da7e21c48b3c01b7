// The link between the store and the data generated from the templates/ folder at build time.
#pragma once

#include <span>

#include "templates/store.h"

namespace templates {

// Defined by the generated source of the vxtemplates library.
std::span<const Entry> EmbeddedEntries();

}  // namespace templates
