#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/exit.h"
#include "platform/task.h"

namespace {

struct QueryCase {
    std::string decoded;
    std::string sent;
};

class QuerySuffix : public testing::TestWithParam<QueryCase> {};

TEST_P(QuerySuffix, EncodesWhatWouldChangeTheQuery) {
    EXPECT_EQ(platform::EncodeQuerySuffix(GetParam().decoded), GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuerySuffix,
    testing::Values(QueryCase{"", ""}, QueryCase{"?", "?"}, QueryCase{"?a=1&b=2", "?a=1&b=2"},
                    QueryCase{"?q=a b", "?q=a%20b"}, QueryCase{"?p=1+1", "?p=1%2B1"},
                    QueryCase{"?t=#x", "?t=%23x"}, QueryCase{"?pc=100%", "?pc=100%25"},
                    QueryCase{"?u=\xC3\xA9", "?u=%C3%A9"},
                    QueryCase{"?k=a/b?c:d@e!$'()*,;=-._~", "?k=a/b?c:d@e!$'()*,;=-._~"},
                    QueryCase{"?x=\"<>[]\\^`{|}", "?x=%22%3C%3E%5B%5D%5C%5E%60%7B%7C%7D"}));

TEST(QuerySuffix, RefusesControlCharacters) {
    const std::vector<std::string> queries = {"?a=\n", "?a=\r", "?a=\t", std::string("?a=\0", 4),
                                              "?a=\x7f"};
    for (const std::string& query : queries) {
        EXPECT_THROW(platform::EncodeQuerySuffix(query), console::ExitRequest) << query;
    }
}

}  // namespace
