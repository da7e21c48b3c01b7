// Base64 of the bytes the data file keeps (bodies, results), through nettle.
#include <gtest/gtest.h>

#include <string>

#include "store/ids.h"

namespace {

TEST(Base64, EveryByteGoesThereAndBack) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // Lengths 0 to 4 cover each remainder modulo 3, hence each amount of padding; 256 brings in
    // every byte value, zero included.
    for (std::size_t length : {0u, 1u, 2u, 3u, 4u, 255u, 256u}) {
        auto text = local::ids::Base64(all.substr(0, length));
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(local::ids::FromBase64(text), all.substr(0, length));
    }
    EXPECT_EQ(local::ids::Base64("ab"), "YWI=");
}

// Decoding is strict: missing, misplaced or repeated padding, blanks, line ends and "-" are
// refused, not skipped.
TEST(Base64, DamagedTextIsRefused) {
    for (const char* text : {"YWI", "YW=I", "Y===", "YWI=YWI=", "YW I=", "YWI=\n", "YWI-"}) {
        EXPECT_FALSE(local::ids::FromBase64(text)) << text;
    }
}

}  // namespace
