#include <gtest/gtest.h>

#include "console/colour.h"

namespace {

TEST(Colour, WrapsAndNests) {
    console::PrintConfig(console::Colouring::On);
    EXPECT_EQ(console::Cyan("go"), "\x1b[96mgo\x1b[0m");
    EXPECT_EQ(console::Bold("Use '" + console::Yellow("vxcli login") + "'"),
              "\x1b[1mUse '\x1b[93mvxcli login\x1b[0m\x1b[1m'\x1b[0m");
    console::PrintConfig(console::Colouring::Off);
    EXPECT_EQ(console::Bold("Use '" + console::Yellow("vxcli login") + "'"), "Use 'vxcli login'");
}

// Feeds `input` to standard input and returns what ScanInput reads, or nothing when it ended the
// process (its message then in `error`).

}  // namespace
