/*
 * Converts flag text to typed values and stores them for the actions. The two parse functions
 * return nothing for text they reject, which the parser turns into a usage error. Context keeps
 * strings and booleans in one map and integers in another, and its readers check the declaration
 * before the lookup. An absent flag reads as empty, 0 or false, so IsSet is the way to tell it
 * from one given with that value.
 */
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "cli/command.h"

namespace cli {
namespace {

// Underscores may only stand between digits, or right after a base prefix.
bool UnderscoresOk(const std::string& digits, bool prefixed) {
    // "1_000" passes, while "_1", "1__0" and "1_" fail. For "0x_ff" the caller passes "_ff" with
    // `prefixed` set, so the leading underscore sees a digit before it and is accepted.
    char previous = prefixed ? '0' : '^';  // '^' marks the start of the text
    for (char c : digits) {
        if (c == '_' && (previous == '_' || previous == '^')) return false;
        previous = c;
    }
    return previous != '_';
}

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // Larger than every base in use, so the caller's `digit >= base` test also rejects characters
    // that are not digits.
    return 99;
}

const char* KindName(FlagKind kind) {
    switch (kind) {
        case FlagKind::String:
            return "a string";
        case FlagKind::Integer:
            return "an integer";
        case FlagKind::Boolean:
            return "a boolean";
    }
    return "a flag";
}

}  // namespace

// The sign is removed before the prefix is read: "-0x10" becomes negative, base 16, digits "10",
// and gives -16.
std::optional<int64_t> ParseInteger(const std::string& text) {
    std::string s = text;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.erase(0, 1);
    }
    if (s.empty()) return std::nullopt;

    int base = 10;
    bool prefixed = false;
    // A lone "0" is too short for a prefix and stays decimal. "010" reads as octal 8, and "08" is
    // refused because 8 is no octal digit.
    if (s.size() >= 2 && s[0] == '0') {
        const char p = static_cast<char>(std::tolower(static_cast<unsigned char>(s[1])));
        if (p == 'x' || p == 'o' || p == 'b') {
            base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
            s.erase(0, 2);
            prefixed = true;
        } else {
            base = 8;
            s.erase(0, 1);
            prefixed = true;  // a leading 0 counts as a prefix for underscores
        }
    }
    if (s.empty() && base != 8) return std::nullopt;
    const bool has_underscore = s.find('_') != std::string::npos;
    if (has_underscore && !UnderscoresOk(s, prefixed)) return std::nullopt;

    // The negative range reaches one further than the positive, so the magnitude may be 2^63 with
    // a minus sign but at most 2^63 - 1 without.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t value = 0;
    for (char c : s) {
        if (c == '_') continue;
        const int digit = DigitValue(c);
        if (digit >= base) return std::nullopt;
        // Tests before multiplying, so `value` never passes the limit. For a positive decimal at
        // 922337203685477580, a next digit 7 gives a bound equal to the value and is accepted; 8
        // lowers the bound by one and is refused.
        if (value > (limit - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) {
            return std::nullopt;
        }
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    if (negative) {
        // A magnitude of 2^63 has no positive int64_t counterpart to negate, so the minimum is
        // returned directly.
        return value == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                            : -static_cast<int64_t>(value);
    }
    return static_cast<int64_t>(value);
}

std::optional<bool> ParseBoolean(const std::string& text) {
    if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
        text == "True") {
        return true;
    }
    if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
        text == "False") {
        return false;
    }
    return std::nullopt;
}

// The pointers keep their null initialisers. Because the copy operations are declared, the class
// has no implicit moves: moving a Context copies it and drops the declaration as well.
Context::Context(const Context& other)
    : values_(other.values_), integers_(other.integers_), args_(other.args_) {}

Context& Context::operator=(const Context& other) {
    if (this == &other) return *this;
    values_ = other.values_;
    integers_ = other.integers_;
    args_ = other.args_;
    // Clears the target's own declaration too, since it described the values just replaced.
    declared_ = nullptr;
    path_ = nullptr;
    return *this;
}

void Context::Declare(const std::vector<Flag>& flags, const std::vector<std::string>& path) {
    declared_ = &flags;
    path_ = &path;
}

// Matches full names only, so reading a flag by its alias stops the program. When the flag is
// found but refused, `kind` is certainly set, which the second message relies on.
void Context::CheckDeclared(std::string_view name, std::optional<FlagKind> kind) const {
    if (declared_ == nullptr) return;
    const Flag* found = nullptr;
    for (const Flag& flag : *declared_) {
        if (flag.name == name) {
            found = &flag;
            break;
        }
    }
    if (found != nullptr && (!kind || found->kind == *kind)) return;

    std::string command;
    for (const std::string& word : *path_) command.append(command.empty() ? "" : " ").append(word);
    // std::abort need not flush open streams, so pending output is written out here.
    std::fflush(stdout);
    if (found == nullptr) {
        std::fprintf(stderr,
                     "internal error: '%s' reads the flag --%.*s, which it does not declare\n",
                     command.c_str(), static_cast<int>(name.size()), name.data());
    } else {
        std::fprintf(stderr,
                     "internal error: '%s' reads its flag --%.*s as %s, but declares it %s\n",
                     command.c_str(), static_cast<int>(name.size()), name.data(), KindName(*kind),
                     KindName(found->kind));
    }
    std::abort();
}

std::string Context::String(std::string_view name) const {
    CheckDeclared(name, FlagKind::String);
    const auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second;
}

int64_t Context::Integer(std::string_view name) const {
    CheckDeclared(name, FlagKind::Integer);
    const auto it = integers_.find(name);
    return it == integers_.end() ? 0 : it->second;
}

bool Context::Boolean(std::string_view name) const {
    CheckDeclared(name, FlagKind::Boolean);
    const auto it = values_.find(name);
    return it != values_.end() && it->second == "true";
}

// Tells presence, not truth: after --yes=false this is true while Boolean gives false.
bool Context::IsSet(std::string_view name) const {
    CheckDeclared(name, std::nullopt);
    return values_.find(name) != values_.end() || integers_.find(name) != integers_.end();
}

}  // namespace cli
