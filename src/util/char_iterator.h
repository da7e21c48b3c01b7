// The member types the standard library asks of an iterator over the characters of a text, for
// the adapters that hand a text to nlohmann's parser piece by piece.
#pragma once

#include <cstddef>

namespace util {

template <class Category, class Reference>
struct CharIterator {
    using iterator_category = Category;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = Reference;
};

}  // namespace util
