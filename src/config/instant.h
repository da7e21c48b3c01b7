// A point in time with nanoseconds, written in RFC 3339. The zero instant is midnight UTC at the
// start of 1 January of year 1 (never signed in, or signed out).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace config {

struct Instant {
    int64_t unix_seconds = kZeroSeconds;
    int32_t nanos = 0;  // 0 to 999,999,999

    static constexpr int64_t kZeroSeconds = -62135596800;  // 0001-01-01T00:00:00Z
    static constexpr int64_t kLastSeconds = 253402300799;  // 9999-12-31T23:59:59Z

    bool IsZero() const { return unix_seconds == kZeroSeconds && nanos == 0; }
    auto operator<=>(const Instant&) const = default;
};

// The current time.
Instant Now();

// `t` moved by whole seconds, kept within years 1 to 9999.
Instant AddSeconds(Instant t, int64_t seconds);

// RFC 3339 in UTC with as many fractional digits as the instant needs: "2026-01-28T10:00:00.5Z".
std::string FormatRfc3339(Instant t);

// Reads RFC 3339 with any zone offset and up to nine fractional digits.
std::optional<Instant> ParseRfc3339(std::string_view text);

// Calendar fields of an instant in UTC or in the local zone.
struct Civil {
    int64_t year;
    int month, day, hour, minute, second;
    int32_t nanos;
};
Civil ToCivilUtc(Instant t);
Instant FromCivilUtc(const Civil& c);  // normalises out-of-range days and months

}  // namespace config
