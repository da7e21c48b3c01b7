/*
 * Checks how a JSON body is rewritten in one compact, sorted form, and how that body is obtained
 * from a flag, a file or the prompt. FormatNumber is tested first, because later tests use its
 * output as the expected text for numbers inside a body. One table of bodies then serves both
 * ReencodeBody, which takes the whole text, and ReencodeBodyFile, which reads a descriptor, so the
 * two are held to the same results. The last test runs IsBodyValid through RunValidator and
 * compares value, exit status and output.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "util/write_all.h"
#include "validate/body.h"
#include "validate/body_json.h"
#include "validate/harness.h"

namespace {

using validate_test::ErrorLines;
using validate_test::FlagSet;
using validate_test::RunValidator;

// Plain notation runs from 0.000001 up to below 1e21, and an exponent is used outside that range:
// 1e20 is written with all its zeros, 1e21 as "1e+21", 0.0000001 as "1e-7". The sign of a negative
// zero is kept.
TEST(BodyJson, NumbersAsShortestDoubles) {
    struct Case {
        double value;
        const char* text;
    };
    // Digits past the shortest form become zeros: 12345678901234567890 needs 17 digits to be told
    // from its neighbours, so it ends in 000. 9007199254740993 is 2^53 + 1, which no double holds,
    // and is already ...992 when it gets here.
    const Case cases[] = {
        {1.0, "1"},
        {-2.5, "-2.5"},
        {0.0, "0"},
        {-0.0, "-0"},
        {1e21, "1e+21"},
        {1e20, "100000000000000000000"},
        {0.000001, "0.000001"},
        {0.0000001, "1e-7"},
        {1e-10, "1e-10"},
        {12345678901234567890.0, "12345678901234567000"},
        {123456789.5, "123456789.5"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {-1.5e300, "-1.5e+300"},
        {123e-20, "1.23e-18"},
        {9007199254740993.0, "9007199254740992"},
    };
    for (const auto& c : cases) EXPECT_EQ(validate::FormatNumber(c.value), c.text) << c.text;
}

// Across the range of doubles: the written number reads back as the same double, with as few
// significant digits as the shortest form the standard library finds.
TEST(BodyJson, NumbersRoundTripInTheFewestDigits) {
    std::mt19937_64 random(7);
    // Counts the significant digits whatever the notation: the exponent, sign, point and outer
    // zeros are dropped, so "1.23e-18" gives 3 and "100000000000000000000" gives 1. Zero leaves no
    // digits and counts 0.
    const auto significant = [](std::string_view text) {
        text = text.substr(0, text.find_first_of("eE"));
        std::string digits;
        for (const char c : text) {
            if (c >= '0' && c <= '9') digits += c;
        }
        digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        return digits.size();
    };
    // Three kinds of value take turns: any bit pattern, integers of widely varying size (the shift
    // is 0 to 59 bits), and quotients such as 5 / 7 whose decimals do not end. The fixed seed
    // gives the same values on each run.
    for (int i = 0; i < 200000; ++i) {
        const uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (i % 3 == 1) value = static_cast<double>(static_cast<int64_t>(bits) >> (bits % 60));
        if (i % 3 == 2)
            value = static_cast<double>(bits % 1000000) / static_cast<double>(1 + bits % 997);
        // Random bits can spell an infinity or a NaN, which JSON has no way to write.
        if (!std::isfinite(value)) continue;
        const std::string text = validate::FormatNumber(value);
        // Since 0 == -0, this cannot notice a lost sign on zero; the table in the test above does.
        ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
        char shortest[64];
        // Without a precision, to_chars writes the fewest digits that read back exactly. It adds
        // no terminating zero, so the end pointer sets the length.
        const auto end = std::to_chars(shortest, shortest + sizeof shortest, value,
                                       std::chars_format::scientific)
                             .ptr;
        EXPECT_EQ(significant(text), significant(std::string_view(shortest, end - shortest)))
            << text << " " << std::string_view(shortest, end - shortest);
    }
}

// A number in a body comes out as FormatNumber writes the double it names, whether or not
// its digits alone tell that form: integers and decimals of every length, zeros leading the
// fraction and trailing it, signs, and the edges of the plain form.
TEST(BodyJson, NumbersComeOutAsTheDoubleTheyName) {
    // The fixed literals sit where copying the digits stops being right: 999999999999999 survives
    // as a double, while 9999999999999999, one digit longer, becomes 10000000000000000.
    std::mt19937_64 random(11);
    std::vector<std::string> literals = {"0",
                                         "-0",
                                         "0.0",
                                         "-0.000",
                                         "0.000001",
                                         "0.0000010",
                                         "0.0000001",
                                         "0.00000123",
                                         "1.5",
                                         "-1.50",
                                         "100",
                                         "999999999999999",
                                         "9999999999999999",
                                         "123456789012345.6",
                                         "12345678901234.5",
                                         "0.1234567890123456",
                                         "0.123456789012345",
                                         "1000000000000000000000",
                                         "100000000000000000000",
                                         "9007199254740993"};
    const auto digits = [&](size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i) text += static_cast<char>('0' + random() % 10);
        return text;
    };
    // Each literal must be valid JSON, or it would be refused instead of rewritten. The integer
    // part is therefore a lone 0 or 1 to 18 digits starting with a nonzero one, and a fraction has
    // at least one digit after its leading zeros.
    for (int i = 0; i < 20000; ++i) {
        std::string literal = random() % 2 ? "-" : "";
        if (random() % 4 == 0) {
            literal += '0';
        } else {
            literal.append(std::to_string(1 + random() % 9)).append(digits(random() % 18));
        }
        if (random() % 3 != 0) {
            literal.append(".").append(random() % 8, '0').append(digits(1 + random() % 17));
        }
        literals.push_back(literal);
    }
    for (const std::string& literal : literals) {
        // strtod supplies the double the literal names, so this checks that the body's number path
        // agrees with FormatNumber.
        const std::string expected =
            "{\"a\":" + validate::FormatNumber(std::strtod(literal.c_str(), nullptr)) + "}";
        ASSERT_EQ(validate::ReencodeBody("{\"a\":" + literal + "}"), expected) << literal;
    }
}

// Members put in order around a large one, and among more members than a short sort takes,
// with repeated keys dropped wherever they stand.
TEST(BodyJson, LargeObjectsSortedWithRepeatedKeys) {
    const std::string list(300000, 'x');
    const std::string value = "\"" + list + "\"";
    EXPECT_EQ(validate::ReencodeBody("{\"m\":1,\"items\":" + value + ",\"a\":2,\"b\":[3]}"),
              "{\"a\":2,\"b\":[3],\"items\":" + value + ",\"m\":1}");
    // The last value wins whatever its size: here the large one gives way to the 0 after it, and
    // in the next check it replaces the 0 before it.
    EXPECT_EQ(validate::ReencodeBody("{\"items\":" + value + ",\"a\":2,\"items\":0}"),
              "{\"a\":2,\"items\":0}");
    EXPECT_EQ(validate::ReencodeBody("{\"z\":0,\"items\":0,\"a\":2,\"items\":" + value + "}"),
              "{\"a\":2,\"items\":" + value + ",\"z\":0}");

    // 40 members, keys in reverse and each given twice: the second of each pair is kept.
    std::string in = "{";
    std::string out = "{";
    // Two digits keep byte order equal to number order; unpadded, "k10" would sort before "k2".
    const auto key = [](int i) { return fmt::format("\"k{:02}\"", i); };
    // The first of each pair is a number and the second a string, as in "k39":39,"k39":"v39", so
    // the output shows which one was kept.
    for (int i = 39; i >= 0; --i) {
        in += fmt::format("{}:{},{}:\"v{}\"{}", key(i), i, key(i), i, i > 0 ? "," : "");
    }
    for (int i = 0; i < 40; ++i) out += fmt::format("{}:\"v{}\"{}", key(i), i, i < 39 ? "," : "");
    EXPECT_EQ(validate::ReencodeBody(in + "}"), out + "}");
}

struct ReencodeCase {
    const char* label;
    std::string in;
    // An accepted `null` body is the text "null", not an absent value. In the table a bare {}
    // means refused, while "{}" is the empty object.
    std::optional<std::string> out;  // nothing: refused
};

std::vector<ReencodeCase> ReencodeCases() {
    // Bad text inside a string is repaired, not refused: each invalid byte, and each lone
    // surrogate escape, becomes U+FFFD (EF BF BD), so FF E2 82 gives three of them. Outside a
    // string an invalid byte is an error. Numbers differ by direction: 1e-400 becomes 0, but 1e400
    // is refused.
    return {
        {"key order", R"({"b":1,"a":2,"C":3})", R"({"C":3,"a":2,"b":1})"},
        {"blanks", " {\n \"a\" : [ 1 , 2 ] ,\t\"b\":{ } }\r\n", R"({"a":[1,2],"b":{}})"},
        {"numbers",
         R"({"a":1.0,"b":1e21,"c":0.0000001,"d":12345678901234567890,"e":1e20,"f":123456789.5})",
         R"({"a":1,"b":1e+21,"c":1e-7,"d":12345678901234567000,"e":100000000000000000000,"f":123456789.5})"},
        {"negative zero", R"({"a":-0,"b":-0.0,"c":[-0],"d":1e-0,"e":0})",
         R"({"a":-0,"b":-0,"c":[-0],"d":1,"e":0})"},
        {"underflow is zero", R"({"a":1e-400})", R"({"a":0})"},
        {"huge integer", R"({"a":-123456789012345678901234567890})",
         R"({"a":-1.2345678901234568e+29})"},
        {"html and line separators", R"({"s":"<a href='x'>&amp;</a>","t":"\u2028\u2029"})",
         R"({"s":"\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e","t":"\u2028\u2029"})"},
        {"control characters", R"({"s":"\b\f\n\r\t\u0001\u001f\"\\\/"})",
         R"({"s":"\b\f\n\r\t\u0001\u001f\"\\/"})"},
        {"escapes decoded", R"({"s":"\u00e9\ud83d\ude00\u0041"})", "{\"s\":\"é😀A\"}"},
        {"escaped key", R"({"\u003c":1})", R"({"\u003c":1})"},
        {"raw unicode kept", "{\"s\":\"héllo ✓\"}", "{\"s\":\"héllo ✓\"}"},
        {"nested", R"({"z":{"y":[true,false,null,{"b":"x","a":"y"}]},"a":"s"})",
         R"({"a":"s","z":{"y":[true,false,null,{"a":"y","b":"x"}]}})"},
        {"duplicate keys keep the last", R"({"b":1,"a":2,"a":3})", R"({"a":3,"b":1})"},
        {"byte order of keys", "{\"é\":1,\"z\":2,\"Z\":3,\"\":4}",
         "{\"\":4,\"Z\":3,\"z\":2,\"é\":1}"},
        {"invalid utf-8", "{\"a\":\"\xff\xe2\x82\"}",
         "{\"a\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
        {"lone surrogates", R"({"a":"\ud800x","b":"\udc00\ud800"})",
         "{\"a\":\"\xEF\xBF\xBDx\",\"b\":\"\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
        {"escaped backslash before u", R"({"a":"\\ud800"})", R"({"a":"\\ud800"})"},
        {"surrogate then letter", R"({"a":"\ud800\u0041"})",
         "{\"a\":\"\xEF\xBF\xBD"
         "A\"}"},
        {"upper-case pair", R"({"a":"\uD83D\uDE00"})", "{\"a\":\"😀\"}"},
        {"encoded surrogate", "{\"a\":\"\xed\xa0\x80\"}",
         "{\"a\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
        {"overlong", "{\"a\":\"\xc0\xaf\"}", "{\"a\":\"\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
        {"delete kept raw", "{\"a\":\"\x7f\"}", "{\"a\":\"\x7f\"}"},
        {"exponent forms", R"({"a":1E2,"b":-1.5e-7,"c":1.0e+21})",
         R"({"a":100,"b":-1.5e-7,"c":1e+21})"},
        {"null", "null", "null"},
        {"empty object", "{}", "{}"},
        {"array", "[1]", {}},
        {"string", R"("x")", {}},
        {"number", "1", {}},
        {"true", "true", {}},
        {"blank", "   ", {}},
        {"trailing text", R"({"a":1} x)", {}},
        {"trailing comma", R"({"a":1,})", {}},
        {"single quotes", "{'a':1}", {}},
        {"leading zero", R"({"a":01})", {}},
        {"minus zero digit", R"({"a":-01})", {}},
        {"overflow", R"({"a":1e400})", {}},
        {"raw control character", "{\"a\":\"\x01\"}", {}},
        {"invalid byte outside a string", "{\"a\":1\xff}", {}},
        {"unknown escape", R"({"a":"\x"})", {}},
        {"short escape", R"({"a":"\u12"})", {}},
        {"comment", "{/* c */}", {}},
        {"NaN", R"({"a":NaN})", {}},
        {"byte order mark", "\xEF\xBB\xBF{}", "{}"},
        {"half a byte order mark", "\xEF\xBB{}", {}},
        {"repeated keys nested and escaped",
         R"({"b":{"y":1,"x":2,"y":3},"\u0062":0,"a":[{"k":1,"k":2}]})", R"({"a":[{"k":2}],"b":0})"},
        {"keys ordered by their bytes, not their escapes", R"({"=":1,"<":2,"\\":3,"\"":4})",
         R"({"\"":4,"\u003c":2,"=":1,"\\":3})"},
        {"sorted already", R"({"a":{"b":[1,{"c":2,"d":3}]},"e":4})",
         R"({"a":{"b":[1,{"c":2,"d":3}]},"e":4})"},
        {"empty key repeated", R"({"":1,"a":2,"":3})", R"({"":3,"a":2})"},
        {"nothing after the colon", R"({"a":})", {}},
        {"missing colon", R"({"a" 1})", {}},
        {"unclosed object", R"({"a":1)", {}},
        {"unclosed array", R"({"a":[1)", {}},
        {"unclosed string", R"({"a":"x)", {}},
        {"mismatched brackets", R"({"a":[1}})", {}},
        {"two roots", "{}{}", {}},
        {"null then text", "nullx", {}},
        {"bare minus", R"({"a":-})", {}},
        {"fraction without digits", R"({"a":1.})", {}},
        {"exponent without digits", R"({"a":1e+})", {}},
        {"key not a string", R"({1:1})", {}},
        {"empty text", "", {}},
    };
}

TEST(BodyJson, ReencodedCompactSortedAndEscaped) {
    for (const auto& c : ReencodeCases()) {
        EXPECT_EQ(validate::ReencodeBody(c.in), c.out) << c.label;
    }
}

// A file holding `content`, removed with the object.
class TempFile {
  public:
    explicit TempFile(const std::string& content) {
        // mkstemp writes the final name into this array, so it must be writable, and path_ can be
        // set only after the call.
        char name[] = "/tmp/vx-body-XXXXXX";
        const int fd = mkstemp(name);
        path_ = name;
        EXPECT_TRUE(util::WriteAll(fd, content));
        close(fd);
    }
    ~TempFile() { unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

validate::FileBody FromFile(const std::string& content) {
    const TempFile file(content);
    // A fresh descriptor starts at offset 0. It is closed here and the file goes on return, so
    // callers are left with just the result.
    const int fd = open(file.path().c_str(), O_RDONLY);
    validate::FileBody body = validate::ReencodeBodyFile(fd);
    close(fd);
    return body;
}

// A body read from a file in pieces comes out exactly as the same text given whole.
TEST(BodyJson, FileGivesTheSameAsText) {
    for (const auto& c : ReencodeCases()) {
        const validate::FileBody body = FromFile(c.in);
        // The one case where the two differ: ReencodeBody refuses an empty text, while an empty
        // file has a status of its own. It has to be tested first, as its table entry has no
        // output and would fall to Invalid.
        if (c.in.empty()) {
            EXPECT_EQ(body.status, validate::BodyStatus::Empty);
        } else if (c.out) {
            EXPECT_EQ(body.status, validate::BodyStatus::Encoded) << c.label;
            EXPECT_EQ(body.json, *c.out) << c.label;
        } else {
            EXPECT_EQ(body.status, validate::BodyStatus::Invalid) << c.label;
        }
    }
}

// Escapes, surrogate pairs, multi-byte characters and plain text that straddle the reader's
// chunks, each piece ending exactly where a chunk ends in one of the shifts.
TEST(BodyJson, PiecesMeetInsideEscapesAndCharacters) {
    const std::pair<std::string, std::string> tails[] = {
        {R"(\ud83d\ude00\u00e9é😀\n<\ud800)", "😀éé😀\\n\\u003c\xEF\xBF\xBD"},
        {R"(\u00e9x<y&z>w\nvé u)", "éx\\u003cy\\u0026z\\u003ew\\nvé u"},
    };
    for (const auto& [tail, expected_tail] : tails) {
        for (size_t shift = 0; shift < 24; ++shift) {
            const std::string pad(64 * 1024 - 12 - shift, 'x');
            const std::string text = "{\"z\":\"" + pad + tail + "\",\"a\":1}";
            const std::string expected = "{\"a\":1,\"z\":\"" + pad + expected_tail + "\"}";
            // The whole text is checked first, so a mismatch further down points to reading in
            // pieces.
            ASSERT_EQ(validate::ReencodeBody(text), expected) << shift;
            const validate::FileBody body = FromFile(text);
            EXPECT_EQ(body.status, validate::BodyStatus::Encoded) << shift;
            EXPECT_EQ(body.json, expected) << tail << " " << shift;
        }
    }
}

TEST(BodyJson, UnreadableFile) {
    // A directory opens for reading, but read on it fails, which gives a valid descriptor with a
    // read error.
    const int fd = open("/", O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(validate::ReencodeBodyFile(fd).status, validate::BodyStatus::Unreadable);
    close(fd);
}

TEST(BodyJson, NestingLimit) {
    // The object counts as the first level and arrays make up the rest: nested(3) is {"a":[[1]]}.
    const auto nested = [](int depth) {
        return "{\"a\":" + std::string(static_cast<size_t>(depth - 1), '[') + "1" +
               std::string(static_cast<size_t>(depth - 1), ']') + "}";
    };
    EXPECT_TRUE(validate::ReencodeBody(nested(10000)).has_value());
    EXPECT_FALSE(validate::ReencodeBody(nested(10001)).has_value());
    // Far past the limit, where a parser recursing once per level without a bound could exhaust
    // its stack.
    EXPECT_FALSE(validate::ReencodeBody(nested(200000)).has_value());
}

TEST(BodyField, FlagOrPrompt) {
    const std::string kInvalid = ErrorLines("INVALID_BODY", "body entered is invalid!");
    // These objects must outlive the loop below, since their destructors delete the files the
    // cases name.
    const TempFile file(R"({"b":2,"a":"<"})");
    const TempFile empty("");
    const TempFile text("hello");
    struct Case {
        const char* label;
        FlagSet flags;
        std::string input;
        // Nothing means the validator ended the process; an empty string means it accepted having
        // no body.
        std::optional<std::string> value;
        // A flag's value is echoed as it was given, before rewriting, and followed by a newline.
        // For typed input only the prompt appears, so an error line follows it directly.
        std::string out;
    };
    // Some inputs are there to be ignored or refused: with no-body the waiting "{}" must stay
    // unread, and the value is empty. The 70,000 blanks before "{}" would be valid JSON, so that
    // refusal is due to length alone. It and the missing file leave no INVALID_BODY line in `out`.
    const Case cases[] = {
        {"flag",
         {{{"body", R"({"b":2,"a":"<"})"}}},
         "",
         R"({"a":"\u003c","b":2})",
         "📚 Body → {\"b\":2,\"a\":\"<\"}\n"},
        {"no-body sends nothing and asks nothing",
         {{{"no-body", "true"}}},
         "{}\n",
         "",
         "📚 Body → \n"},
        {"no-body with a body sends the body",
         {{{"no-body", "true"}, {"body", "{}"}}},
         "",
         "{}",
         "📚 Body → {}\n"},
        {"empty flag", {{{"body", ""}}}, "", "", "📚 Body → \n"},
        {"array", {{{"body", "[1,2]"}}}, "", {}, "📚 Body → [1,2]\n" + kInvalid},
        {"typed", {}, "{\"z\":1,\"a\":0}\n", R"({"a":0,"z":1})", "📚 Body → "},
        {"typed null", {}, "null\n", "null", "📚 Body → "},
        {"typed text", {}, "hello\n", {}, "📚 Body → " + kInvalid},
        {"nothing typed", {}, "\n", "", "📚 Body → "},
        {"no-body=false asks", {{{"no-body", "false"}}}, "", "", "📚 Body → "},
        {"file",
         {{{"body", "@" + file.path()}}},
         "",
         R"({"a":"\u003c","b":2})",
         "📚 Body → @" + file.path() + "\n"},
        {"typed file", {}, "@" + file.path() + "\n", R"({"a":"\u003c","b":2})", "📚 Body → "},
        {"empty file",
         {{{"body", "@" + empty.path()}}},
         "",
         "",
         "📚 Body → @" + empty.path() + "\n"},
        {"file not JSON",
         {{{"body", "@" + text.path()}}},
         "",
         {},
         "📚 Body → @" + text.path() + "\n" + kInvalid},
        {"no such file",
         {{{"body", "@/nonexistent/body.json"}}},
         "",
         {},
         "📚 Body → @/nonexistent/body.json\n"},
        {"typed too long", {}, std::string(70000, ' ') + "{}\n", {}, "📚 Body → "},
    };
    for (const auto& c : cases) {
        const cli::Context flags = c.flags.Context();
        const auto outcome = RunValidator([&] { return validate::IsBodyValid(flags); }, c.input);
        EXPECT_EQ(outcome.value, c.value) << c.label;
        // A status is expected exactly when there is no value, and it is then 1.
        EXPECT_EQ(outcome.status, c.value ? std::nullopt : std::optional<int>(1)) << c.label;
        EXPECT_EQ(outcome.out, c.out) << c.label;
    }
}

}  // namespace
