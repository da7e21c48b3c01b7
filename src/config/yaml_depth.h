// A look at how deeply a YAML text nests, taken before any YAML reader sees it: libyaml spends
// time quadratic in the depth of nested flow collections, so a crafted record of a megabyte
// could hold the program for minutes. A record nests three levels; anything far deeper is no
// record.
#pragma once

#include <cstddef>
#include <string_view>

namespace config::yaml {

// Far beyond the three levels of a record and anything a hand-edited file plausibly adds.
inline constexpr std::size_t kMaxDepth = 64;

// An upper estimate of the nesting of `text` (block collections by their indicators and keys,
// flow collections by their brackets, quoted texts, comments and block texts skipped), in
// one pass; it stops counting once past `limit`. Never less than the true depth of a text
// libyaml reads without an error.
std::size_t NestingDepth(std::string_view text, std::size_t limit = kMaxDepth);

// Throws Error (yaml_fields.h) when `text` nests beyond kMaxDepth.
void RefuseDeepNesting(std::string_view text);

}  // namespace config::yaml
