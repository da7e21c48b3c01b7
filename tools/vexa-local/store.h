#pragma once
// Everything the platform remembers, and its JSON file. The file is rewritten whole on every
// change (temporary file, fsync, rename) so that a crash leaves either the old or the new state.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace local::store {

struct User {
    std::string id;
    std::string email;
};

struct ApiKey {
    std::string key;  // canonical lower-case UUID text
    std::string userId;
};

struct Token {
    std::string token;
    std::string userId;
    std::int64_t expiresAtMs = 0;
};

struct Capabilities {
    std::int64_t timeout = 10;
    std::int64_t cpuCount = 1;
    std::int64_t memSize = 256;
    std::int64_t networkLatency = 0;
    bool privileged = true;
    bool selfHosted = false;
    bool sync = false;
};

struct Runner {
    std::string tag;
    std::vector<std::string> arch;
};

struct Function {
    std::string id;
    std::string owner;
    std::string name;
    std::string description;
    std::string lang;
    std::string type;
    Capabilities capabilities;
    std::optional<Runner> runner;
    std::int64_t createdAtMs = 0;
};

struct Task {
    std::string id;
    std::string functionId;
    std::string owner;
    std::string query;
    std::string body;  // bytes as sent
    std::int64_t issuedAtMs = 0;
    std::int64_t polls = 0;  // result polls answered "not ready" so far
    bool completed = false;
    std::string result;
    std::int64_t completedAtMs = 0;
};

struct Build {
    std::string id;
    std::string functionId;
    std::string tag;
    std::vector<std::string> arch;
    std::string status;
    std::int64_t createdAtMs = 0;
};

struct Endpoint {
    std::string id;
    std::string functionId;
    std::string owner;
    std::int64_t createdAtMs = 0;
};

struct Node {
    std::string hash;
    std::string owner;
    std::string description;
    bool disabled = false;
    std::int64_t createdAtMs = 0;
};

struct State {
    std::vector<User> users;
    std::vector<ApiKey> apiKeys;
    std::vector<Token> tokens;
    std::vector<Function> functions;
    std::vector<Task> tasks;
    std::vector<Build> builds;
    std::vector<Endpoint> endpoints;
    std::vector<Node> nodes;
    std::vector<std::string> agentNodes;  // identifiers handed out by the node agent
};

struct Store {
    std::mutex mutex;
    State state;
    std::string dataFile;  // empty: memory only
};

nlohmann::json ToJson(const State& state);
// Throws std::runtime_error naming what is wrong.
State FromJson(const nlohmann::json& in);

// Reads `store.dataFile` when it exists; a missing file is an empty state.
void Load(Store& store);
// Writes the state to `store.dataFile` (no-op without one). Throws std::runtime_error.
void Save(const Store& store);

const User* FindUser(const State& state, const std::string& id);
User& AddUser(State& state, std::string email);
// Adds `key` (canonical) for the user unless some user holds it already.
void AddApiKey(State& state, const std::string& key, const std::string& userId);

}  // namespace local::store
