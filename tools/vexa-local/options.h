#pragma once
// Command-line options of vexa-local.
#include <cstdint>
#include <string>
#include <string_view>

namespace local::options {

struct Options {
    std::string host = "127.0.0.1";
    int port = 3100;
    std::string dataFile;  // empty: the default one (DefaultDataFile) unless `memory`
    bool memory = false;   // keep the state in memory only
    std::int64_t tokenLifetimeSeconds = 3600;
    std::int64_t resultAfter = 1;
    std::int64_t taskHistory = 1000;
    std::int64_t memoryBudgetMib = 1024;
    std::string agentAddress;
    std::string apiKey;  // canonical form once parsed
    bool control = false;
    std::string controlSecretFile;    // empty: a secret is made up and printed
    std::string registry;             // "http://host:port" of the real registry behind /v2/
    std::string registryCredentials;  // file with the "user:password" the gate signs in with
    std::string tlsCertificate;       // both or neither: the API is then HTTPS
    std::string tlsKey;
    std::string aiToken = "vexa-local-ai-token";  // bearer token of the analysis stand-in
    bool noEngine = false;                        // run no functions, even when an engine answers
    bool help = false;
};

struct Parsed {
    Options options;
    std::string error;  // non-empty: report it and exit with status 2
};

Parsed Parse(int argc, char** argv);

// Where the state is kept without --data: $XDG_STATE_HOME/vexa-local/data.jsonl, else
// ~/.local/state/vexa-local/data.jsonl (the XDG base directory rule: a relative XDG_STATE_HOME is
// ignored). Empty, with `error` set, when neither names an absolute folder.
std::string DefaultDataFile(const char* xdgStateHome, const char* home, std::string& error);
extern const std::string_view kHelpText;

}  // namespace local::options
