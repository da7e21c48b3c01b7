/*
 * Converts between seconds since 1970 with nanoseconds, UTC calendar fields and RFC 3339 text.
 * Formatting splits the seconds into days and a remainder; parsing checks the text field by field,
 * builds the instant as if it were UTC, then takes the offset off. Both rest on a pair of inverse
 * day-count functions.
 */
#include "config/instant.h"

#include <fmt/format.h>
#include <time.h>

#include <cctype>

namespace config {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (month may be out of 1..12).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Division truncates towards zero, so low months need a second step: month 13 of 2023 becomes
    // January 2024 at once, while month 0 stays 0 and is then turned into December of the year
    // before.
    y += (m - 1) / 12;
    m = (m - 1) % 12 + 1;
    if (m <= 0) m += 12, y -= 1;
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day of the March-based year, from 0. For 1970-01-01 the year is 1969, so era is 4, yoe 369,
    // doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 gives 0.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365. Day 0 has doe 135080, so (135080 - 92 + 3 -
    // 0) / 365 is 369, and doy comes back as 306.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

// Rounds down where plain division rounds towards zero: second -1 falls on day -1, leaving 86399,
// which is 23:59:59 on 1969-12-31.
int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Checks the length itself, so callers may pass a position near the end. On failure value may hold
// a partial number.
bool Digits(std::string_view s, size_t pos, size_t count, int& value) {
    if (pos + count > s.size()) return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = s[pos + i];
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

}  // namespace

Instant Now() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return Instant{static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec)};
}

Instant AddSeconds(Instant t, int64_t seconds) {
    // Saturates at the ends of the four-digit years RFC 3339 can write, so that whatever
    // lifetime a reply names, the instant saved is one that loads again.
    if (seconds > 0 && t.unix_seconds > Instant::kLastSeconds - seconds) {
        return Instant{Instant::kLastSeconds, 999'999'999};
    }
    // Both tests move seconds to the bound's side, so a huge lifetime cannot overflow the sum.
    if (seconds < 0 && t.unix_seconds < Instant::kZeroSeconds - seconds) return Instant{};
    t.unix_seconds += seconds;
    // With seconds at 0 neither test above applies, so a time already out of range is caught here.
    if (t.unix_seconds < Instant::kZeroSeconds) return Instant{};
    if (t.unix_seconds > Instant::kLastSeconds) return Instant{Instant::kLastSeconds, 999'999'999};
    return t;
}

Civil ToCivilUtc(Instant t) {
    const int64_t days = FloorDiv(t.unix_seconds, kSecondsPerDay);
    const int64_t rest = t.unix_seconds - days * kSecondsPerDay;
    Civil c;
    CivilFromDays(days, c.year, c.month, c.day);
    c.hour = static_cast<int>(rest / 3600);
    c.minute = static_cast<int>(rest / 60 % 60);
    c.second = static_cast<int>(rest % 60);
    c.nanos = t.nanos;
    return c;
}

// Checks no field: a second of 60 simply lands on the next minute.
Instant FromCivilUtc(const Civil& c) {
    const int64_t days = DaysFromCivil(c.year, c.month, c.day);
    return Instant{days * kSecondsPerDay + c.hour * 3600 + c.minute * 60 + c.second, c.nanos};
}

std::string FormatRfc3339(Instant t) {
    const Civil c = ToCivilUtc(t);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day,
                                  c.hour, c.minute, c.second);
    if (t.nanos != 0) {
        // Padding to nine digits keeps leading zeros: 50000000 gives 050000000, trimmed to .05.
        // The trimming loop stops because nanos is not zero.
        std::string fraction = fmt::format("{:09}", t.nanos);
        while (fraction.back() == '0') fraction.pop_back();
        out += "." + fraction;
    }
    return out + "Z";
}

std::optional<Instant> ParseRfc3339(std::string_view text) {
    Civil c{};
    int year, month, day, hour, minute, second;
    // Twenty characters is the shortest form, 19 for date and time plus a Z; this test must
    // precede the direct indexing.
    if (!Digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' ||
        !Digits(text, 5, 2, month) || text[7] != '-' || !Digits(text, 8, 2, day) ||
        (text[10] != 'T' && text[10] != 't') || !Digits(text, 11, 2, hour) || text[13] != ':' ||
        !Digits(text, 14, 2, minute) || text[16] != ':' || !Digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    // Leap seconds, written as second 60, are refused.
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    const int64_t month_start = DaysFromCivil(year, month, 1);
    // December asks for month 13, which DaysFromCivil carries into the next year. February 2024
    // comes out as 29 days.
    const int64_t next_month = DaysFromCivil(year, month + 1, 1);
    if (day > next_month - month_start) return std::nullopt;

    size_t pos = 19;
    int32_t nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        size_t digits = 0;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
            // A tenth digit is refused rather than rounded, which also keeps nanos within 32 bits.
            if (digits == 9) return std::nullopt;
            nanos = nanos * 10 + (text[pos] - '0');
            ++digits, ++pos;
        }
        if (digits == 0) return std::nullopt;
        // Scales to nanoseconds: .25 reads as 25 and seven more tens make it 250000000.
        for (size_t i = digits; i < 9; ++i) nanos *= 10;
    }
    int64_t offset = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int oh, om;
        if (!Digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
            !Digits(text, pos + 4, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        // Positive means ahead of UTC, hence the subtraction at the end: 12:00:00+02:00 has offset
        // 7200 and becomes 10:00:00Z.
        offset = (oh * 3600 + om * 60) * (text[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;

    c.year = year, c.month = month, c.day = day, c.hour = hour, c.minute = minute;
    c.second = second, c.nanos = nanos;
    Instant t = FromCivilUtc(c);
    // An offset can carry the first and last days past the years that can be written; kept
    // within them, a stamp read from a file is one that can be written back and read again.
    return AddSeconds(t, -offset);
}

}  // namespace config
