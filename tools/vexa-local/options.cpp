/*
 * Turns the command line into an Options value or into one error message for the user, and works
 * out the default path of the data file. Parse walks the arguments, sets flags itself and hands
 * each name and value to Apply, which checks the value and stores it. Once the arguments are read,
 * Parse compares options that depend on each other, so their order on the command line does not
 * matter. Errors travel as strings, empty meaning success, and the first one ends the walk.
 * Nothing here opens a file or a socket: values are checked by their form alone.
 */
#include "options.h"

#include <arpa/inet.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "services/registry.h"
#include "store/ids.h"

namespace local::options {
namespace {

// Accepts plain decimal digits within low..high, both ends included. A sign, a blank or a unit
// gives nullopt, so "-1", "+5" and "10s" all fail, while leading zeros pass: "0080" is 80.
std::optional<std::int64_t> Number(std::string_view text, std::int64_t low, std::int64_t high) {
    // Twelve digits at most fit easily in 64 bits, so the stoll below cannot throw out_of_range;
    // the digit test rules out its invalid_argument. A higher limit passed by a caller must stay
    // within twelve digits.
    if (text.empty() || text.size() > 12 ||
        text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    auto value = std::stoll(std::string(text));
    if (value < low || value > high) return std::nullopt;
    return value;
}

// inet_pton wants all four decimal parts, so the short form "127.1" and host names are refused; no
// name lookup takes place.
bool IsIpv4(const std::string& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// Takes the bare form, such as "::1"; brackets as in a URL are refused.
bool IsIpv6(const std::string& text) {
    in6_addr address{};
    return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// Reads a number option into `out`; the error to report otherwise.
std::string SetNumber(std::int64_t& out, const std::string& value, std::int64_t low,
                      std::int64_t high, const std::string& what) {
    // `out` is written only after the range check, so a refused value leaves the default or
    // earlier setting in place. `what` opens the message and the value ends it, as in "--port must
    // be a number from 0 to 65535: 70000".
    auto number = Number(value, low, high);
    if (!number) return what + ": " + value;
    out = *number;
    return {};
}

// Stores the value of one option that takes a value; the error to report otherwise.
std::string Apply(Options& o, const std::string& name, const std::string& value) {
    // Each branch either returns its error or stores the value, and falls through to the empty
    // string at the end. An option given twice keeps its last value.
    if (name == "--host") {
        if (!IsIpv4(value) && !IsIpv6(value)) {
            return "--host must be an IPv4 or IPv6 address: " + value;
        }
        o.host = value;
    } else if (name == "--port") {
        // SetNumber works on 64 bits while o.port is an int, hence the local; the range makes the
        // cast lossless. After an error o.port becomes 0, which does not matter because Parse then
        // reports the error and stops.
        std::int64_t port = 0;
        auto error = SetNumber(port, value, 0, 65535, "--port must be a number from 0 to 65535");
        o.port = static_cast<int>(port);
        return error;
    } else if (name == "--data" || name == "--control-secret-file") {
        if (value.empty()) return name + " needs a file name";
        (name == "--data" ? o.dataFile : o.controlSecretFile) = value;
        // Naming a secret file also turns the control API on. The `o.control ||` part keeps an
        // earlier --control when the option at hand is --data.
        o.control = o.control || name == "--control-secret-file";
    } else if (name == "--token-lifetime") {
        return SetNumber(o.tokenLifetimeSeconds, value, 0, 10LL * 365 * 24 * 3600,
                         "--token-lifetime must be a number of seconds (0 to ten years)");
    } else if (name == "--result-after") {
        return SetNumber(o.resultAfter, value, 0, 1000000,
                         "--result-after must be a number from 0 to 1000000");
    } else if (name == "--task-history") {
        return SetNumber(o.taskHistory, value, 1, 1000000,
                         "--task-history must be a number from 1 to 1000000");
    } else if (name == "--registry-credentials") {
        if (value.empty()) return name + " needs a file name";
        o.registryCredentials = value;
    } else if (name == "--tls-cert" || name == "--tls-key") {
        if (value.empty()) return name + " needs a file name";
        (name == "--tls-cert" ? o.tlsCertificate : o.tlsKey) = value;
    } else if (name == "--memory-budget") {
        // The upper limit is 2^20 MiB, that is 2^40 bytes once main.cpp shifts it left by 20,
        // which needs a 64-bit size_t.
        return SetNumber(o.memoryBudgetMib, value, 16, 1024 * 1024,
                         "--memory-budget must be a number of MiB from 16 to 1048576");
    } else if (name == "--agent-address") {
        if (!IsIpv4(value)) return "--agent-address must be an IPv4 address: " + value;
        o.agentAddress = value;
    } else if (name == "--api-key") {
        // The form CanonicalUuid returns is what gets stored, not the text as typed, so later code
        // can rely on one spelling.
        auto key = ids::CanonicalUuid(value);
        if (!key) return "--api-key must be a UUID: " + value;
        o.apiKey = *key;
    } else if (name == "--registry") {
        if (!registry::IsBackendValid(value)) {
            return "--registry must be http://127.0.0.1:PORT (a loopback address): " + value;
        }
        o.registry = value;
    } else if (name == "--ai-token") {
        if (value.empty() || value.find_first_of(" \t\r\n") != std::string::npos) {
            return "--ai-token needs a token without blanks";
        }
        o.aiToken = value;
    } else {
        // Parse lets through only names listed in kWithValue, so this is reached when a name
        // stands in that list but has no branch above.
        return "unknown option: " + name;
    }
    return {};
}

// Parse looks here to decide whether a name takes a value, before it consumes the next argument. A
// new option with a value needs an entry here as well as a branch in Apply; without the entry it
// is reported as unknown.
constexpr std::string_view kWithValue[] = {
    "--host",           "--port",         "--data",
    "--token-lifetime", "--result-after", "--task-history",
    "--agent-address",  "--api-key",      "--control-secret-file",
    "--registry",       "--ai-token",     "--memory-budget",
    "--tls-cert",       "--tls-key",      "--registry-credentials"};

}  // namespace

// The `extern` declaration in options.h gives this constant external linkage; a const at namespace
// scope would otherwise be private to this file. The defaults and ranges in the text are typed by
// hand, so they must be changed together with Options and Apply: 3100 here is Options::port there.
const std::string_view kHelpText =
    R"(vexa-local: the Vexa platform on your own machine, for trying vxcli without the hosted
service and for end-to-end tests. Select it in vxcli with `vxcli env --name locally`.

Usage: vexa-local [options]

Options:
  --host ADDR              address to listen on (default 127.0.0.1)
  --port N                 port to listen on, 0 for any free one (default 3100)
  --data FILE              keep the state in FILE (a snapshot, then one line per change; locked
                           while the server runs); by default
                           $XDG_STATE_HOME/vexa-local/data.jsonl, else
                           ~/.local/state/vexa-local/data.jsonl
  --memory                 keep the state in memory only, for a throw-away run
  --token-lifetime SECONDS lifetime of access tokens (default 3600)
  --result-after N         polls of a task's result answered 404 before it is ready (default 1)
  --task-history N         finished tasks kept per function, the oldest forgotten first
                           (default 1000)
  --memory-budget MIB      memory for request bodies, replies and stored tasks (default 1024):
                           bodies being received and large replies being sent may take a
                           quarter of it, stored task bodies and results the rest; beyond it
                           requests get 503 (413 for a body that could never fit)
  --tls-cert FILE          serve the API over HTTPS with this certificate (PEM; the chain
                           after it), with --tls-key FILE holding its private key (PEM)
  --agent-address ADDR     also act as the node agent on ADDR:47336 (an IPv4 address,
                           e.g. 127.0.0.2, for `vxcli node add --ip ADDR`)
  --api-key KEY            make sure KEY (a UUID) is a valid API key of the first account
  --control                turn the control API on, with a secret made up for this run and
                           printed at start
  --control-secret-file FILE
                           turn the control API on, with the secret held in FILE
  --registry URL           the real registry (http://127.0.0.1:PORT, e.g. a docker-registry)
                           behind /v2/; images are then registered only once it holds their tag.
                           Everything reaches it through vexa-local, which gives clients only
                           its own addresses
  --registry-credentials FILE
                           the "user:password" line (in FILE) that vexa-local signs in to the
                           registry with (Basic), and the engine pulls with: give the registry
                           these credentials alone (htpasswd) so that it answers nobody else;
                           without them, or when it answers without them, a warning says so
  --ai-token TOKEN         bearer token of the build-analysis stand-in (default
                           vexa-local-ai-token)
  --no-engine              run no functions even when a Docker engine answers
  --help                   show this text

At start it prints the API key to sign in with, where the state is kept, then "vexa-local
listening on URL".
Stop it with Ctrl-C (SIGINT) or SIGTERM: requests under way are answered first.
On a loopback address it answers only requests whose Host names loopback.

Functions run for real when a Docker engine answers (the one the docker command's current
context names, so DOCKER_HOST counts) and --registry is given: a registered image is pulled into
the engine, and each function's tasks go to one container of its own, started on first use with
the function's time limit, CPUs and memory and published on 127.0.0.1 only. A task that outlasts
the time limit ends with 504 and its container is replaced. The containers are removed when the
server stops or the function is deleted. Otherwise tasks get made-up results, and it says so at
start.

What it serves:
  /v1/...                  the platform's REST API (auth, user, function, task, build, endpoint,
                           node, health); access tokens go in "Authorization" as they are
  /vx/<endpoint id>        public invocation of a function through its public endpoint
  /v2/...                  the image registry (with --registry): access token as the bearer
                           credential, repositories named after the caller's functions
  POST /ai/v1/chat/completions   build-log analysis stand-in: lists the log's error lines,
                           marked as vexa-local's (no AI model); set VX_AI_URL to URL/ai/v1
  GET ADDR:47336/node/register?uuid=true   the node agent (with --agent-address)

Control API for tests (off unless --control or --control-secret-file; not part of the platform).
Every control request needs "X-Control-Secret: SECRET", a loopback Host and no Origin; all but
GET ones need "Content-Type: application/json".
  POST /_control/script    {"method","path","status","body","contentType","drop","times"}
                           answer the next `times` (default 1) requests of exactly that method
                           and path with `status` and `body`, or close the connection without a
                           reply when "drop" is true; a path with "?" must match the query too;
                           1000 scripts (16 MiB) at most are queued
  GET  /_control/requests  the latest requests received (control ones aside; 10000 or 16 MiB at
                           most), oldest first:
                           [{"server","method","path","headers":[[name,value]...],
                             "body" (base64),"time_ns"}]
  POST /_control/reset     forget scripts and received requests (the data stays)
  POST /_control/user      {"email","apiKey"} (both optional): add an account, answer
                           {"id","email","apiKey"}
)";

// --help does not end the walk: a mistake elsewhere on the command line still sets `error`, and
// main looks at that before it looks at `help`.
Parsed Parse(int argc, char** argv) {
    Parsed parsed;
    for (int i = 1; i < argc && parsed.error.empty(); ++i) {
        std::string name = argv[i];
        std::optional<std::string> value;
        // Splits at the first '=', so "--data=a=b" gives the name "--data" and the value "a=b".
        // The value is copied out before the name is cut short. "--data=" yields a present but
        // empty value, which keeps the next argument from being taken in its place and lets Apply
        // refuse it.
        if (auto equals = name.find('='); name.starts_with("--") && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        if (name == "--help" || name == "-h" || name == "--control" || name == "--no-engine" ||
            name == "--memory") {
            if (value) {
                parsed.error = "option " + name + " takes no value";
            } else {
                // The conditional chain picks the bool member to set. Its last arm stands for both
                // --help and -h, so a new flag needs its own arm as well as a place in the
                // condition above, or it would turn on the help.
                auto& o = parsed.options;
                (name == "--control"     ? o.control
                 : name == "--no-engine" ? o.noEngine
                 : name == "--memory"    ? o.memory
                                         : o.help) = true;
            }
            continue;
        }
        // Stray words without dashes end here too, as there are no positional arguments.
        if (std::find(std::begin(kWithValue), std::end(kWithValue), name) == std::end(kWithValue)) {
            parsed.error = "unknown option: " + name;
            continue;
        }
        // Advancing `i` makes the loop skip the argument used as the value. It is taken whatever
        // it looks like, even when it starts with "--".
        if (!value && i + 1 < argc) value = argv[++i];
        if (!value) {
            parsed.error = "option " + name + " needs a value";
            continue;
        }
        parsed.error = Apply(parsed.options, name, *value);
    }
    const auto& o = parsed.options;
    // The two sides differ exactly when one of the files was given without the other. This and the
    // next two checks run only while `error` is empty, so that the first mistake found is the one
    // reported.
    if (parsed.error.empty() && o.tlsCertificate.empty() != o.tlsKey.empty()) {
        parsed.error = "--tls-cert and --tls-key go together";
    }
    if (parsed.error.empty() && !o.registryCredentials.empty() && o.registry.empty()) {
        parsed.error = "--registry-credentials needs --registry";
    }
    // DataFileOf in main.cpp returns dataFile as it is under --memory and counts on it being empty
    // there; this check ensures that.
    if (parsed.error.empty() && o.memory && !o.dataFile.empty()) {
        parsed.error = "--memory and --data exclude each other";
    }
    return parsed;
}

// Either pointer may be null, as getenv returns for an unset variable. The path is only put
// together here; the caller makes the folders.
std::string DefaultDataFile(const char* xdgStateHome, const char* home, std::string& error) {
    std::string folder;
    // Looking at the first character also rules out a variable that is set but empty, since that
    // character is then the terminating null.
    if (xdgStateHome && xdgStateHome[0] == '/') {
        folder = xdgStateHome;
    } else if (home && home[0] == '/') {
        folder = std::string(home) + "/.local/state";
    } else {
        error =
            "no folder to keep the state in: HOME is not an absolute path (give --data FILE, or "
            "--memory for a throw-away run)";
        return {};
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Trailing slashes are gone by now, so "/srv/state//" gives
    // "/srv/state/vexa-local/data.jsonl".
    return folder + "/vexa-local/data.jsonl";
}

}  // namespace local::options
