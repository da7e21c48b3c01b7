/*
 * Turns a flag, a stored record, a built-in default or a typed answer into a checked number.
 * Timeout, CPU and memory are each described by a constant IntegerField; TakeInteger picks the
 * source and TakeInRange then applies the field's limits, whatever the source was. CPU is checked
 * a second time against the processors this process may use. The port takes a shorter path of its
 * own, with no prompt.
 */
#include "validate/numbers.h"

#include <sched.h>
#include <unistd.h>

#include <cstdint>

#include <fmt/format.h>

#include "cli/flag_names.h"
#include "config/function_config.h"
#include "validate/error.h"
#include "validate/flag_or_prompt.h"

namespace validate {
namespace {

// Defaults go through the same range checks as user input, so a capability default must stay
// inside its field's low and high.
constexpr int64_t kDefaultCPU = 1;
constexpr int64_t kDefaultMemory = 256;
constexpr int64_t kDefaultTimeout = 10;
constexpr int64_t kDefaultPort = 8080;

using Capabilities = config::FunctionConfig::CapabilitiesRecord;

// A capability asked by flag, record or prompt; `range` is the refusal when the value lies
// outside [low, high].
struct IntegerField {
    std::string_view flag;
    std::string_view label;
    std::string_view suffix;  // printed after the value in the echo line
    std::string_view code;
    std::string_view empty_message;
    int64_t Capabilities::*stored;  // the function record's value, used with Defaults::Use
    int64_t fallback;
    int64_t low;
    int64_t high;
    std::string_view range;
};

// No int64_t exceeds this, so a field using it has no upper refusal in TakeInRange.
constexpr int64_t kNoLimit = INT64_MAX;

// clang-format off
constexpr IntegerField kTimeout{cli::flag::kTimeout, "⌚ Timeout", "s", "INVALID_TIMEOUT",
    "you must supply a timeout!", &Capabilities::Timeout, kDefaultTimeout,
    10, 900, "range is 10-900 seconds"};
constexpr IntegerField kCPU{cli::flag::kCpu, "💻 CPU", "", "INVALID_CPU",
    "you must supply cpu cores!", &Capabilities::CPUCount, kDefaultCPU,
    1, kNoLimit, "min. 1"};
constexpr IntegerField kMemory{cli::flag::kMemory, "📟 Memory", " MB", "INVALID_MEMORY",
    "you must supply a memory!", &Capabilities::MemSize, kDefaultMemory,
    256, 2048, "range is 256-2048 MB"};
// clang-format on

void EchoInteger(const IntegerField& field, int64_t value) {
    Echo(field.label, std::to_string(value), field.suffix);
}

// The value from the flag, from the record and built-in default, or from the prompt.
int64_t TakeInteger(const cli::Context& flags, const IntegerField& field, Defaults defaults) {
    if (flags.IsSet(field.flag)) {
        const int64_t value = flags.Integer(field.flag);
        EchoInteger(field, value);
        return value;
    }
    if (defaults == Defaults::Use) {
        // A local copy, so filling in the fallback leaves the loaded record unchanged.
        int64_t value = config::Function().Capabilities.*field.stored;
        replaceIfEmpty(value, field.fallback);
        EchoInteger(field, value);
        return value;
    }
    const std::string answer = Prompt(field.label, field.flag);
    emptyError(answer, field.code, field.empty_message);
    // Unreadable text becomes 0, which lies below the low of all three fields, so TakeInRange
    // refuses it.
    return AnswerToInteger(answer);
}

int64_t TakeInRange(const cli::Context& flags, const IntegerField& field, Defaults defaults) {
    const int64_t value = TakeInteger(flags, field, defaults);
    if (value < field.low || value > field.high) validateError(field.code, field.range);
    return value;
}

}  // namespace

int64_t AnswerToInteger(std::string_view text) {
    size_t pos = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        pos = 1;
    }
    if (pos == text.size()) return 0;
    // The negative side reaches one further: 2^63 against 2^63 - 1.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t value = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so value never passes limit. With the positive limit
        // 9223372036854775807 and value 922337203685477580, digit 7 gives the quotient
        // 922337203685477580 and is kept; digit 8 gives 922337203685477579 and is refused.
        if (value > (limit - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    if (!negative) return static_cast<int64_t>(value);
    // 2^63 does not fit int64_t as a positive number, so it cannot be cast and negated like the
    // rest.
    return value == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(value);
}

int64_t LogicalProcessors() {
    // The affinity mask, like the Go runtime: a container or taskset limit is what we may use.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    // Reached when the affinity call fails, for example because the kernel's mask is larger than
    // cpu_set_t. The result is at least 1, so kDefaultCPU passes on any machine.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? online : 1;
}

int64_t IsTimeoutValid(const cli::Context& flags, Defaults defaults) {
    return TakeInRange(flags, kTimeout, defaults);
}

int64_t IsCPUValid(const cli::Context& flags, Defaults defaults) {
    const int64_t cpu = TakeInRange(flags, kCPU, defaults);
    const int64_t available = LogicalProcessors();
    if (cpu > available) {
        validateError(kCPU.code, fmt::format("only {} cores available!", available));
    }
    return cpu;
}

int64_t IsMemoryValid(const cli::Context& flags, Defaults defaults) {
    return TakeInRange(flags, kMemory, defaults);
}

int64_t IsPortValid(const cli::Context& flags) {
    const int64_t port =
        flags.IsSet(cli::flag::kPort) ? flags.Integer(cli::flag::kPort) : kDefaultPort;
    Echo("🧭 Port", std::to_string(port));
    // Port 0 passes. The echo comes first, so a refused port is still shown.
    if (port < 0 || port > 65535) validateError("INVALID_PORT", "port entered is invalid!");
    return port;
}

}  // namespace validate
