#pragma once
// Everything the platform remembers, in memory. The data file (journal.h) keeps a copy on disk.
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
    std::string status = "PENDING";  // then RUNNING, and COMPLETED, TIMEOUT or FAILED
    int resultStatus = 200;          // the status the result is served with
    std::string resultType;          // its Content-Type; empty: plain text
    std::int64_t startedAtMs = 0;
};

struct Build {
    std::string id;
    std::string functionId;
    std::string tag;
    std::vector<std::string> arch;
    std::string status;
    std::int64_t createdAtMs = 0;
    std::int64_t finishedAtMs = 0;
    std::string detail;  // why it failed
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

// Tasks by function, in the order they were issued, and by identifier. Finished tasks are
// remembered in the order they finished so that the oldest go first once a function has too many.
struct TaskBook {
    TaskBook() = default;
    // The index points into the lists: a copy would point into the original.
    TaskBook(const TaskBook&) = delete;
    TaskBook& operator=(const TaskBook&) = delete;
    TaskBook(TaskBook&&) = default;
    TaskBook& operator=(TaskBook&&) = default;

    std::unordered_map<std::string, std::list<Task>> byFunction;
    std::unordered_map<std::string, std::list<Task>::iterator> byId;
    std::unordered_map<std::string, std::deque<std::string>> finished;
    std::size_t bytes = 0;  // of the tasks' queries, bodies and results, held in memory
    // The same by the account whose functions the tasks belong to, so that each account is held
    // to its share: one whose public endpoint strangers call cannot take the others' room.
    std::unordered_map<std::string, std::size_t> bytesByOwner;
};

// Access tokens by their text, for authentication, and by expiry, so that expired ones are found
// without looking at the live ones.
struct TokenBook {
    std::unordered_map<std::string, Token> byToken;
    // Views of byToken's keys, which stay where they are while their entry does.
    std::set<std::pair<std::int64_t, std::string_view>> byExpiry;
};

struct State {
    std::vector<User> users;
    std::vector<ApiKey> apiKeys;
    TokenBook tokens;
    std::vector<Function> functions;
    TaskBook tasks;
    std::vector<Build> builds;
    std::vector<Endpoint> endpoints;
    std::vector<Node> nodes;
    std::vector<std::string> agentNodes;  // identifiers handed out by the node agent
};

struct DataFile;

struct Store {
    std::mutex mutex;
    State state;
    DataFile* file = nullptr;  // none: memory only
};

const User* FindUser(const State& state, const std::string& id);
User& AddUser(State& state, std::string email);
// Adds `key` (canonical) for the user unless some user holds it already; whether it did.
bool AddApiKey(State& state, const std::string& key, const std::string& userId);

// Stores the token, replacing one with the same text.
void PutToken(State& state, Token token);
const Token* FindToken(const State& state, const std::string& token);
void RemoveToken(State& state, const std::string& token);
// Tokens that expired at or before `nowMs`, the oldest first, at most `limit` of them.
std::vector<std::string> ExpiredTokens(const State& state, std::int64_t nowMs, std::size_t limit);

// Stores the task, replacing one with the same identifier, and notes when it has finished.
Task& PutTask(State& state, Task task);
Task* FindTask(State& state, const std::string& id);
void RemoveTask(State& state, const std::string& id);
// Tasks of one function, oldest first; null when it has none.
const std::list<Task>* TasksOf(const State& state, const std::string& functionId);
std::size_t TaskCount(const State& state);
// Bytes of task data held for the account's functions.
std::size_t TaskBytesOf(const State& state, const std::string& owner);
std::size_t UnfinishedCount(const State& state, const std::string& functionId);
// The oldest task of the function that has not finished; null when none.
const Task* OldestUnfinished(const State& state, const std::string& functionId);
// Identifiers of the oldest finished tasks of the function past the newest `keep`.
std::vector<std::string> FinishedBeyond(const State& state, const std::string& functionId,
                                        std::size_t keep);
// Removes the function with its tasks, builds and endpoints.
void RemoveFunction(State& state, const std::string& id);

}  // namespace local::store
