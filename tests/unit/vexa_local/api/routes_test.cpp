// The route table can be read as the whole API: each path pattern once, its rows together.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "api/routes.h"

namespace {

using local::api::Routes;

TEST(Routes, RowsOfOnePatternStandTogetherAndMethodsAreNotRepeated) {
    std::set<std::string_view> closed;
    std::set<std::string> rows;
    std::string_view current;
    for (const auto& route : Routes()) {
        if (route.pattern != current) {
            EXPECT_FALSE(closed.contains(route.pattern)) << route.pattern << " is split";
            closed.insert(current);
            current = route.pattern;
        }
        EXPECT_TRUE(
            rows.insert(std::string(route.method) + " " + std::string(route.pattern)).second)
            << route.method << " " << route.pattern;
        EXPECT_NE(route.handler, nullptr) << route.pattern;
    }
}

// A pattern's rows are found by its text, so a capture is always written "{id}".
TEST(Routes, CapturesAreWrittenAlike) {
    for (const auto& route : Routes()) {
        std::string_view rest = route.pattern;
        for (auto open = rest.find('{'); open != std::string_view::npos; open = rest.find('{')) {
            EXPECT_EQ(rest.substr(open, 4), "{id}") << route.pattern;
            rest.remove_prefix(open + 1);
        }
    }
}

TEST(Routes, OnePatternHasOneAccess) {
    for (const auto& a : Routes()) {
        for (const auto& b : Routes()) {
            if (a.pattern == b.pattern) {
                EXPECT_EQ(a.access, b.access) << a.pattern;
            }
        }
    }
}

}  // namespace
