// Query parameters are found by their decoded name and decoded like a form's.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/query.h"

namespace {

struct QueryCase {
    const char* query;
    const char* name;
    // Nothing when no pair has the name; an empty text when the name is there without a value,
    // with or without "=".
    std::optional<std::string> value;
};

class Query : public testing::TestWithParam<QueryCase> {};

TEST_P(Query, FindsTheFirstPairOfThatName) {
    EXPECT_EQ(local::http::QueryParam(GetParam().query, GetParam().name), GetParam().value)
        << GetParam().query;
}

// Names are decoded before they are compared, so "%61" finds "a". Malformed escapes stay as they
// are, and empty pairs are skipped. The NUL is built by count because a literal would end at it
// and give an empty text.
INSTANTIATE_TEST_SUITE_P(
    Cases, Query,
    testing::Values(QueryCase{"", "a", std::nullopt}, QueryCase{"a=1", "a", "1"},
                    QueryCase{"b=2&a=1&a=3", "a", "1"}, QueryCase{"a", "a", ""},
                    QueryCase{"a=", "a", ""}, QueryCase{"ab=1", "a", std::nullopt},
                    QueryCase{"%61=x", "a", "x"}, QueryCase{"a=%2F%2f+b", "a", "// b"},
                    QueryCase{"a=%zz%4", "a", "%zz%4"},
                    QueryCase{"a=%00", "a", std::string(1, '\0')}, QueryCase{"&&a=1", "a", "1"}));

}  // namespace
