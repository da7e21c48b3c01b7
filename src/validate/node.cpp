#include "validate/node.h"

#include "cli/flag_names.h"
#include "validate/error.h"
#include "validate/flag_or_prompt.h"
#include "validate/identifiers.h"

namespace validate {

bool IsIPv4(std::string_view text) {
    int parts = 0;
    size_t pos = 0;
    while (true) {
        size_t end = pos;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        const size_t digits = end - pos;
        // No digits covers empty text, "1..2.3" and "1.2.3.". At most three digits keeps the value
        // below 1000, so the sum cannot overflow.
        if (digits == 0 || digits > 3) return false;
        // "0" passes and "10" passes, but "01" is refused.
        if (digits > 1 && text[pos] == '0') return false;
        int value = 0;
        for (size_t i = pos; i < end; ++i) value = value * 10 + (text[i] - '0');
        if (value > 255) return false;
        ++parts;
        if (end == text.size()) return parts == 4;
        // After the fourth number nothing may follow, so "1.2.3.4." and "1.2.3.4.5" both stop
        // here.
        if (text[end] != '.' || parts == 4) return false;
        pos = end + 1;
    }
}

std::string IsNodeValid(const cli::Context& flags) {
    if (flags.IsSet(cli::flag::kExternal)) {
        constexpr std::string_view kLabel = "📌 ID";
        if (flags.IsSet(cli::flag::kId)) {
            std::string id = flags.String(cli::flag::kId);
            if (!IsNodeId(id)) validateError("INVALID_ID", "ID entered is invalid!");
            Echo(kLabel, id);
            return id;
        }
        std::string id = Prompt(kLabel, cli::flag::kId);
        emptyError(id, "INVALID_ID", "you must supply ID of node!");
        if (!IsNodeId(id)) validateError("INVALID_ID", "ID entered is invalid!");
        return id;
    }

    constexpr std::string_view kLabel = "📡 IP";
    if (flags.IsSet(cli::flag::kIp)) {
        std::string ip = flags.String(cli::flag::kIp);
        if (!IsIPv4(ip)) validateError("INVALID_IP", "IP entered is invalid!");
        Echo(kLabel, ip);
        return ip;
    }
    // A typed address is taken as it is: the node agent's reply tells whether it was right.
    std::string ip = Prompt(kLabel, cli::flag::kIp);
    emptyError(ip, "INVALID_IP", "you must supply IP of node!");
    return ip;
}

}  // namespace validate
