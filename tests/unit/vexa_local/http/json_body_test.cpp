// JSON bodies from strangers are parsed only within bounds on nesting and on values.
#include "http/json_body.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using local::json_body::Bounds;
using local::json_body::OutOfBounds;
using local::json_body::Parse;

// Nested(2) is "[[]]", which has a depth of 2.
std::string Nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// The array counts as a value itself, so it gets one element fewer than count: Values(3) is
// "[{},{}]". The count must be at least 1.
std::string Values(int count) {
    std::string text = "[";
    for (int i = 0; i < count - 1; ++i) text += i ? ",{}" : "{}";
    return text + "]";
}

struct Case {
    const char* name;
    std::string text;
    // Nesting first, then values; {} takes the defaults, which the cases place at 64 and 10000.
    Bounds bounds;
    std::string_view bound;  // what keeps it from being parsed; empty: parsed
};

class JsonBounds : public testing::TestWithParam<Case> {};

// The two functions must agree: parsing succeeds exactly when no bound is named. That needs every
// text in the table to be valid JSON, so that nothing but the bounds can stop it.
TEST_P(JsonBounds, ParsesOnlyWithin) {
    const auto& c = GetParam();
    EXPECT_EQ(OutOfBounds(c.text, c.bounds), c.bound);
    EXPECT_EQ(Parse(c.text, c.bounds).has_value(), c.bound.empty());
}

// A member counts through its value and not again for its name: {"a":1,"b":[2,3]} holds the
// object, 1, the array, 2 and 3, which makes 5. Brackets and commas inside strings count for
// nothing, also after an escaped quote.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonBounds,
    testing::Values(
        Case{"depth_at_the_bound", Nested(64), {}, ""},
        Case{"depth_past_the_bound", Nested(65), {}, "the body is nested too deeply"},
        Case{"depth_far_past", Nested(100000), {}, "the body is nested too deeply"},
        Case{"brackets_in_strings_do_not_count", "[\"" + Nested(100) + "\"]", {}, ""},
        Case{"values_at_the_bound", Values(10), {64, 10}, ""},
        Case{"values_past_the_bound", Values(11), {64, 10}, "the body holds too many values"},
        Case{"members_count_once", R"({"a":1,"b":[2,3]})", {64, 5}, ""},
        Case{"members_past_the_bound",
             R"({"a":1,"b":[2,3,4]})",
             {64, 5},
             "the body holds too many values"},
        Case{"commas_in_strings_do_not_count", R"(["a,b,c,d,e,f"])", {64, 2}, ""},
        Case{"an_escaped_quote_keeps_the_string_open", R"(["\",,,,"])", {64, 2}, ""},
        Case{"the_default_bound_takes_ordinary_bodies", Values(10000), {}, ""},
        Case{"the_default_bound", Values(10001), {}, "the body holds too many values"}),
    [](const auto& info) { return std::string(info.param.name); });

// The bounds check does not judge syntax; refusing such text is left to the parser.
TEST(JsonBody, TextThatIsNotJsonIsWithinBoundsButNotParsed) {
    EXPECT_EQ(OutOfBounds("{nope"), "");
    EXPECT_FALSE(Parse("{nope"));
}

// Twice the default number of values passes with these bounds.
TEST(JsonBody, TheServersOwnFilesAreNotBoundedInValues) {
    EXPECT_TRUE(Parse(Values(20000), local::json_body::kUnbounded));
}

TEST(JsonBody, AnObjectOutOfBoundsIsRefusedSayingWhy) {
    nlohmann::json out;
    auto error = local::json_body::ParseObject("{\"a\":" + Values(20000) + "}", out);
    // Stops here if there is no error, as the lines below dereference it.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->status, 400);
    EXPECT_NE(error->body.find("too many values"), std::string::npos) << error->body;
}

}  // namespace
