// An interactive list on the terminal: arrow keys move, Enter chooses.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace validate {

// Shows `label` and a scrolling window of `items`, reading keys from standard input (in raw
// mode when it is a terminal). Returns the chosen index, or nothing on interrupt or end of
// input. The drawn lines are erased and the terminal restored before it returns. Nothing is
// drawn when standard output is no terminal (piped keys still choose), and nothing is written at
// all when standard input is already at its end.
std::optional<size_t> SelectFromList(const std::string& label,
                                     const std::vector<std::string>& items);

}  // namespace validate
