#pragma once
// The state written down as JSON: whole, as the data file's snapshot, and as the changes of one
// request (put or remove one record), as its journal. Replaying the changes on the snapshot
// gives the state back.
#include <string>

#include <nlohmann/json.hpp>

#include "store/state.h"

namespace local::store {

nlohmann::json ToJson(const State& state);
// Throws std::runtime_error naming what is wrong.
State FromJson(const nlohmann::json& in);

// What one request changed, in order.
struct Changes {
    nlohmann::json list = nlohmann::json::array();
    bool Empty() const { return list.empty(); }
};

void Put(Changes& changes, const User& user);
void Put(Changes& changes, const ApiKey& key);
void Put(Changes& changes, const Token& token);
void Put(Changes& changes, const Function& function);
void Put(Changes& changes, const Task& task);
void Put(Changes& changes, const Build& build);
void Put(Changes& changes, const Endpoint& endpoint);
void Put(Changes& changes, const Node& node);
void PutAgentNode(Changes& changes, const std::string& hash);

enum class Kind { Token, Function, Task, Endpoint, Node, AgentNode };
// Removing a function removes its tasks, builds and endpoints too.
void Remove(Changes& changes, Kind kind, const std::string& id);
// What names a node in a removal: its account's and its own identifier, since two accounts may
// attach the same node.
std::string NodeKey(std::string_view owner, std::string_view hash);

// Applies one change; throws std::runtime_error when it is not one.
void Apply(State& state, const nlohmann::json& change);

}  // namespace local::store
