#include "options.h"

#include <arpa/inet.h>

#include <optional>
#include <string_view>

#include "ids.h"

namespace local::options {
namespace {

std::optional<std::int64_t> Number(std::string_view text, std::int64_t low, std::int64_t high) {
    if (text.empty() || text.size() > 12 ||
        text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    auto value = std::stoll(std::string(text));
    if (value < low || value > high) return std::nullopt;
    return value;
}

bool IsIpv4(const std::string& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool IsIpv6(const std::string& text) {
    in6_addr address{};
    return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

}  // namespace

std::string HelpText() {
    return R"(vexa-local: the Vexa platform on your own machine, for trying vxcli without the hosted
service and for end-to-end tests. Select it in vxcli with `vxcli env --name locally`.

Usage: vexa-local [options]

Options:
  --host ADDR              address to listen on (default 127.0.0.1)
  --port N                 port to listen on, 0 for any free one (default 3100)
  --data FILE              keep the state in FILE (JSON, rewritten on every change);
                           without it the state lives in memory only
  --token-lifetime SECONDS lifetime of access tokens (default 3600)
  --result-after N         polls of a task's result answered 404 before it is ready (default 1)
  --agent-address ADDR     also act as the node agent on ADDR:47336 (an IPv4 address,
                           e.g. 127.0.0.2, for `vxcli node add --ip ADDR`)
  --api-key KEY            make sure KEY (a UUID) is a valid API key of the first account
  --help                   show this text

At start it prints the API key to sign in with, then "vexa-local listening on URL".
Stop it with Ctrl-C (SIGINT) or SIGTERM.

What it serves:
  /v1/...                  the platform's REST API (auth, user, function, task, build, endpoint,
                           node, health); access tokens go in "Authorization" as they are
  /vx/<endpoint id>        public invocation of a function through its public endpoint
  GET ADDR:47336/node/register?uuid=true   the node agent (with --agent-address)

Control API for tests (always on; not part of the platform):
  POST /_control/script    {"method","path","status","body","contentType","drop","times"}
                           answer the next `times` (default 1) requests of exactly that method
                           and path with `status` and `body`, or close the connection without a
                           reply when "drop" is true; a path with "?" must match the query too
  GET  /_control/requests  every request received (control ones aside), oldest first:
                           [{"server","method","path","headers":[[name,value]...],
                             "body" (base64),"time_ns"}]
  POST /_control/reset     forget scripts and received requests (the data stays)
  POST /_control/user      {"email","apiKey"} (both optional): add an account, answer
                           {"id","email","apiKey"}
)";
}

Parsed Parse(int argc, char** argv) {
    Parsed parsed;
    auto& o = parsed.options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        if (auto equals = arg.find('='); arg.starts_with("--") && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
            hasValue = true;
        }
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            continue;
        }
        static const std::string_view withValue[] = {
            "--host",         "--port",          "--data",   "--token-lifetime",
            "--result-after", "--agent-address", "--api-key"};
        bool known = false;
        for (auto name : withValue) known = known || arg == name;
        if (!known) {
            parsed.error = "unknown option: " + arg;
            return parsed;
        }
        if (!hasValue) {
            if (i + 1 >= argc) {
                parsed.error = "option " + arg + " needs a value";
                return parsed;
            }
            value = argv[++i];
        }

        if (arg == "--host") {
            if (!IsIpv4(value) && !IsIpv6(value)) {
                parsed.error = "--host must be an IPv4 or IPv6 address: " + value;
                return parsed;
            }
            o.host = value;
        } else if (arg == "--port") {
            auto port = Number(value, 0, 65535);
            if (!port) {
                parsed.error = "--port must be a number from 0 to 65535: " + value;
                return parsed;
            }
            o.port = static_cast<int>(*port);
        } else if (arg == "--data") {
            if (value.empty()) {
                parsed.error = "--data needs a file name";
                return parsed;
            }
            o.dataFile = value;
        } else if (arg == "--token-lifetime") {
            auto seconds = Number(value, 0, 10LL * 365 * 24 * 3600);
            if (!seconds) {
                parsed.error =
                    "--token-lifetime must be a number of seconds (0 to ten years): " + value;
                return parsed;
            }
            o.tokenLifetimeSeconds = *seconds;
        } else if (arg == "--result-after") {
            auto polls = Number(value, 0, 1000000);
            if (!polls) {
                parsed.error = "--result-after must be a number from 0 to 1000000: " + value;
                return parsed;
            }
            o.resultAfter = *polls;
        } else if (arg == "--agent-address") {
            if (!IsIpv4(value)) {
                parsed.error = "--agent-address must be an IPv4 address: " + value;
                return parsed;
            }
            o.agentAddress = value;
        } else if (arg == "--api-key") {
            auto key = ids::CanonicalUuid(value);
            if (!key) {
                parsed.error = "--api-key must be a UUID: " + value;
                return parsed;
            }
            o.apiKey = *key;
        }
    }
    return parsed;
}

}  // namespace local::options
