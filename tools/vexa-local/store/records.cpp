/*
 * Turns the server's state and its changes into JSON and back, for a data file whose first line is
 * a snapshot and whose later lines are changes. ToJson and FromJson handle the whole state. Put,
 * PutAgentNode and Remove only add entries to a Changes list, which Commit writes as one line; on
 * loading, Apply replays those entries in file order on top of the snapshot. Both loading paths
 * share the same record readers, which fill in keys missing from older files and report bad data
 * as std::runtime_error, the type the journal's parser catches to add the file name and line.
 */
#include "store/records.h"

#include <algorithm>
#include <stdexcept>

#include "store/ids.h"

namespace local::store {

// The records as the data file holds them: each key is the field's name. Keys that later
// versions added are filled in by the readers below before a record is read.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(User, id, email)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ApiKey, key, userId)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Token, token, userId, expiresAtMs)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Capabilities, timeout, cpuCount, memSize, networkLatency,
                                   privileged, selfHosted, sync)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Runner, tag, arch)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Build, id, functionId, tag, arch, status, createdAtMs,
                                   finishedAtMs, detail)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Endpoint, id, functionId, owner, createdAtMs)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Node, hash, owner, description, disabled, createdAtMs)

// A function without a runner has no "runner" key.
void to_json(nlohmann::json& out, const Function& f) {
    // These keys must match those from_json reads below; apart from "runner", a key missing here
    // would make the record unreadable at the next start.
    out = {{"id", f.id},
           {"owner", f.owner},
           {"name", f.name},
           {"description", f.description},
           {"lang", f.lang},
           {"type", f.type},
           {"capabilities", f.capabilities},
           {"createdAtMs", f.createdAtMs}};
    if (f.runner) out["runner"] = *f.runner;
}

// Each at() throws when its key is missing, and Read turns that into a message for the user. Only
// "runner" may be absent; f.runner is then left as it was, which is empty for the fresh Function
// that get() builds.
void from_json(const nlohmann::json& in, Function& f) {
    in.at("id").get_to(f.id);
    in.at("owner").get_to(f.owner);
    in.at("name").get_to(f.name);
    in.at("description").get_to(f.description);
    in.at("lang").get_to(f.lang);
    in.at("type").get_to(f.type);
    in.at("capabilities").get_to(f.capabilities);
    in.at("createdAtMs").get_to(f.createdAtMs);
    if (in.contains("runner")) f.runner = in.at("runner").get<Runner>();
}

namespace {

using nlohmann::json;

// A record of the data file: the JSON library's own errors are told as what is wrong.
template <typename T>
T Read(const json& value) {
    // json::exception does not derive from std::runtime_error, so without this conversion it would
    // pass by the handler in the journal's Parse that names the file and line.
    try {
        return value.get<T>();
    } catch (const json::exception& error) {
        std::string what = error.what();
        // "[json.exception.type_error.302] type must be string, but is number"
        auto bracket = what.find("] ");
        // Skips the bracket and the space after it, so the example above becomes "type must be
        // string, but is number". A message without that mark is kept whole.
        throw std::runtime_error(bracket == std::string::npos ? what : what.substr(bracket + 2));
    }
}

// The result refers into `object`, so it may be used only while that object lives.
const json& Field(const json& object, const char* key) {
    if (!object.is_object() || !object.contains(key)) {
        throw std::runtime_error(std::string("missing \"") + key + "\"");
    }
    return object.at(key);
}

// For keys that later versions added: older data files lack them.
json WithDefaults(const json& record, const json& defaults) {
    // Anything but an object is handed back untouched, so that the reader called next reports the
    // wrong type. In an object only absent keys are filled: one that is present keeps its value,
    // even null.
    if (!record.is_object()) return record;
    json filled = record;
    for (const auto& [key, value] : defaults.items()) {
        if (!filled.contains(key)) filled[key] = value;
    }
    return filled;
}

// Expects a JSON string holding base64; `key` serves only to name the field in the error.
std::string Bytes(const json& value, const char* key) {
    auto decoded = ids::FromBase64(Read<std::string>(value));
    if (!decoded) throw std::runtime_error(std::string("\"") + key + "\" is not base64");
    return *decoded;
}

const json& Array(const json& object, const char* key) {
    // A missing list counts as an empty one, so a snapshot need not hold every key. The empty
    // array is static because a reference to it is returned and must outlive the call.
    if (!object.contains(key)) {
        static const json empty = json::array();
        return empty;
    }
    if (!object.at(key).is_array()) {
        throw std::runtime_error(std::string("\"") + key + "\" is not a list");
    }
    return object.at(key);
}

// Bodies and results are bytes, kept as base64.
json TaskJson(const Task& t) {
    // JSON strings must be valid Unicode, which raw bytes need not be; hence the base64 for query,
    // body and result. TaskFrom has to decode the same three.
    return {{"id", t.id},
            {"functionId", t.functionId},
            {"owner", t.owner},
            {"query", ids::Base64(t.query)},
            {"body", ids::Base64(t.body)},
            {"issuedAtMs", t.issuedAtMs},
            {"polls", t.polls},
            {"completed", t.completed},
            {"result", ids::Base64(t.result)},
            {"completedAtMs", t.completedAtMs},
            {"status", t.status},
            {"resultStatus", t.resultStatus},
            {"resultType", t.resultType},
            {"startedAtMs", t.startedAtMs}};
}

Task TaskFrom(const json& record) {
    // Checked first because Field would otherwise report a non-object as one that lacks "id".
    if (!record.is_object()) throw std::runtime_error("a task that is not an object");
    // Data files of earlier versions knew only made-up results, all served with 200.
    const bool completed = record.contains("completed") && record.at("completed").is_boolean() &&
                           record.at("completed").get<bool>();
    // The default status follows the older flag: a record with "completed" true and no "status"
    // becomes COMPLETED, any other without one PENDING. "completed" itself gets no default, so the
    // lookup above tolerates a missing or mistyped value and leaves it to the strict read below to
    // refuse it.
    const json t = WithDefaults(record, {{"status", completed ? "COMPLETED" : "PENDING"},
                                         {"resultStatus", 200},
                                         {"resultType", ""},
                                         {"startedAtMs", 0}});
    auto field = [&](const char* key) -> const json& { return Field(t, key); };
    Task task;
    task.id = Read<std::string>(field("id"));
    task.functionId = Read<std::string>(field("functionId"));
    task.owner = Read<std::string>(field("owner"));
    task.query = Bytes(field("query"), "query");
    task.body = Bytes(field("body"), "body");
    task.issuedAtMs = Read<std::int64_t>(field("issuedAtMs"));
    task.polls = Read<std::int64_t>(field("polls"));
    task.completed = Read<bool>(field("completed"));
    task.result = Bytes(field("result"), "result");
    task.completedAtMs = Read<std::int64_t>(field("completedAtMs"));
    task.status = Read<std::string>(field("status"));
    task.resultStatus = Read<int>(field("resultStatus"));
    task.resultType = Read<std::string>(field("resultType"));
    task.startedAtMs = Read<std::int64_t>(field("startedAtMs"));
    return task;
}

Build BuildFrom(const json& record) {
    return Read<Build>(WithDefaults(record, {{"finishedAtMs", 0}, {"detail", ""}}));
}

// Replaces the item with the same key, or adds it at the end.
template <typename T, typename Key>
void Upsert(std::vector<T>& items, T item, Key T::*key) {
    // A linear search on the member `key` points to. A replaced item keeps its place in the list,
    // so putting the same record twice leaves one copy at its first position.
    auto found = std::find_if(items.begin(), items.end(),
                              [&](const T& existing) { return existing.*key == item.*key; });
    if (found == items.end()) {
        items.push_back(std::move(item));
    } else {
        *found = std::move(item);
    }
}

// The kind names are part of the file format and must equal those the Put functions write; an
// unknown one throws, which stops the file from loading. Tokens and tasks go through PutToken and
// PutTask because the state keeps them in several linked indexes and not in a plain list.
void ApplyPut(State& state, const std::string& kind, const json& value) {
    if (kind == "user") return Upsert(state.users, Read<User>(value), &User::id);
    if (kind == "apiKey") return Upsert(state.apiKeys, Read<ApiKey>(value), &ApiKey::key);
    if (kind == "token") return PutToken(state, Read<Token>(value));
    if (kind == "function") return Upsert(state.functions, Read<Function>(value), &Function::id);
    if (kind == "task") {
        PutTask(state, TaskFrom(value));
        return;
    }
    if (kind == "build") return Upsert(state.builds, BuildFrom(value), &Build::id);
    if (kind == "endpoint") return Upsert(state.endpoints, Read<Endpoint>(value), &Endpoint::id);
    if (kind == "node") {
        auto node = Read<Node>(value);
        // A node is identified by hash and owner together, which Upsert's single key cannot
        // express: the same hash under two owners is two records.
        auto same = std::find_if(state.nodes.begin(), state.nodes.end(), [&](const Node& n) {
            return n.hash == node.hash && n.owner == node.owner;
        });
        if (same == state.nodes.end()) {
            state.nodes.push_back(std::move(node));
        } else {
            *same = std::move(node);
        }
        return;
    }
    if (kind == "agentNode") {
        if (!value.is_string()) throw std::runtime_error("an agent node that is not a text");
        auto hash = value.get<std::string>();
        auto& known = state.agentNodes;
        // The list holds each hash once, so replaying the same put again changes nothing.
        if (std::find(known.begin(), known.end(), hash) == known.end()) known.push_back(hash);
        return;
    }
    throw std::runtime_error("unknown kind of record \"" + kind + "\"");
}

// Only the kinds KindName can name are accepted; users, API keys and builds have no removal entry
// and end in the error below.
void ApplyRemove(State& state, const std::string& kind, const std::string& id) {
    if (kind == "token") {
        RemoveToken(state, id);
    } else if (kind == "function") {
        RemoveFunction(state, id);
    } else if (kind == "task") {
        RemoveTask(state, id);
    } else if (kind == "endpoint") {
        std::erase_if(state.endpoints, [&](const Endpoint& e) { return e.id == id; });
    } else if (kind == "node") {
        // Files written before nodes were the account's own name the node alone; its identifier
        // was then held by one account at most.
        const auto slash = id.find('/');
        // The slash tells the two forms apart: "u1/ab" removes only the node "ab" owned by "u1",
        // while a bare "ab" removes the nodes with that hash whoever owns them.
        std::erase_if(state.nodes, [&](const Node& n) {
            return slash == std::string::npos ? n.hash == id : NodeKey(n.owner, n.hash) == id;
        });
    } else if (kind == "agentNode") {
        std::erase(state.agentNodes, id);
    } else {
        throw std::runtime_error("unknown kind of record \"" + kind + "\"");
    }
}

// These texts are stored in data files and must match the branches of ApplyRemove; renaming one
// would make existing files unreadable. With no default case, compilers can warn when a new Kind
// is not handled.
const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::Token:
            return "token";
        case Kind::Function:
            return "function";
        case Kind::Task:
            return "task";
        case Kind::Endpoint:
            return "endpoint";
        case Kind::Node:
            return "node";
        case Kind::AgentNode:
            return "agentNode";
    }
    return "";
}

// Gives an entry such as {"put": "user", "value": {...}}. The value is the whole record and not a
// difference, so replay can simply replace what is there.
void AddPut(Changes& changes, const char* kind, json value) {
    changes.list.push_back({{"put", kind}, {"value", std::move(value)}});
}

}  // namespace

json ToJson(const State& state) {
    json out = {{"version", 1}};
    auto& users = out["users"] = json::array();
    for (const auto& u : state.users) users.push_back(json(u));
    auto& keys = out["apiKeys"] = json::array();
    for (const auto& k : state.apiKeys) keys.push_back(json(k));
    auto& tokens = out["tokens"] = json::array();
    // Writes tokens in order of expiry. Both token indexes must agree: at() throws if byExpiry
    // names a token that byToken lacks.
    for (const auto& [expiresAtMs, token] : state.tokens.byExpiry) {
        tokens.push_back(json(state.tokens.byToken.at(std::string(token))));
    }
    auto& functions = out["functions"] = json::array();
    for (const auto& f : state.functions) functions.push_back(json(f));
    // Finished tasks in the order they finished, so that a reload prunes the same ones.
    auto& tasks = out["tasks"] = json::array();
    // Unfinished tasks come from the per-function lists and finished ones from the `finished`
    // lists below, so each is written once. A completed task absent from `finished` would be left
    // out of the snapshot.
    for (const auto& [functionId, list] : state.tasks.byFunction) {
        for (const auto& t : list) {
            if (!t.completed) tasks.push_back(TaskJson(t));
        }
    }
    for (const auto& [functionId, finished] : state.tasks.finished) {
        for (const auto& id : finished) tasks.push_back(TaskJson(*state.tasks.byId.at(id)));
    }
    auto& builds = out["builds"] = json::array();
    for (const auto& b : state.builds) builds.push_back(json(b));
    auto& endpoints = out["endpoints"] = json::array();
    for (const auto& e : state.endpoints) endpoints.push_back(json(e));
    auto& nodes = out["nodes"] = json::array();
    for (const auto& n : state.nodes) nodes.push_back(json(n));
    out["agentNodes"] = state.agentNodes;
    return out;
}

State FromJson(const json& in) {
    if (!in.is_object()) throw std::runtime_error("not a JSON object");
    // A missing version reads as 0 and is refused like any other number but 1.
    if (in.value("version", 0) != 1) throw std::runtime_error("unknown format version");
    State state;
    // Plain lists are appended to without a search for an equal key, unlike in ApplyPut. Tokens
    // and tasks still go through PutToken and PutTask, which take them in the order of the file.
    for (const auto& u : Array(in, "users")) state.users.push_back(Read<User>(u));
    for (const auto& k : Array(in, "apiKeys")) state.apiKeys.push_back(Read<ApiKey>(k));
    for (const auto& t : Array(in, "tokens")) PutToken(state, Read<Token>(t));
    for (const auto& f : Array(in, "functions")) state.functions.push_back(Read<Function>(f));
    for (const auto& t : Array(in, "tasks")) PutTask(state, TaskFrom(t));
    for (const auto& b : Array(in, "builds")) state.builds.push_back(BuildFrom(b));
    for (const auto& e : Array(in, "endpoints")) state.endpoints.push_back(Read<Endpoint>(e));
    for (const auto& n : Array(in, "nodes")) state.nodes.push_back(Read<Node>(n));
    for (const auto& a : Array(in, "agentNodes")) {
        if (!a.is_string()) throw std::runtime_error("\"agentNodes\" holds a non-text");
        state.agentNodes.push_back(a.get<std::string>());
    }
    return state;
}

// One line each: they differ only in the name a change is filed under.
// clang-format off
void Put(Changes& changes, const User& user) { AddPut(changes, "user", json(user)); }
void Put(Changes& changes, const ApiKey& key) { AddPut(changes, "apiKey", json(key)); }
void Put(Changes& changes, const Token& token) { AddPut(changes, "token", json(token)); }
void Put(Changes& changes, const Function& function) { AddPut(changes, "function", json(function)); }
// Uses TaskJson, the counterpart of TaskFrom, since Task has no automatic conversion among those
// above.
void Put(Changes& changes, const Task& task) { AddPut(changes, "task", TaskJson(task)); }
void Put(Changes& changes, const Build& build) { AddPut(changes, "build", json(build)); }
void Put(Changes& changes, const Endpoint& endpoint) { AddPut(changes, "endpoint", json(endpoint)); }
// The key to pass to Remove for a node: owner "u1" and hash "ab" give "u1/ab". With the bare hash,
// replay would remove that node from other owners too.
std::string NodeKey(std::string_view owner, std::string_view hash) {
    return std::string(owner) + "/" + std::string(hash);
}

void Put(Changes& changes, const Node& node) { AddPut(changes, "node", json(node)); }
// clang-format on
void PutAgentNode(Changes& changes, const std::string& hash) {
    // Stored as a bare string and not an object, which is what ApplyPut checks for.
    AddPut(changes, "agentNode", hash);
}

// Only notes the removal, as Put only notes a record; the state itself is not touched here.
void Remove(Changes& changes, Kind kind, const std::string& id) {
    changes.list.push_back({{"remove", KindName(kind)}, {"id", id}});
}

// An entry with "put" is a put, whatever else it holds. Any other is read as a removal, so an
// entry with neither key fails with missing "remove".
void Apply(State& state, const json& change) {
    if (!change.is_object()) throw std::runtime_error("a change that is not an object");
    if (change.contains("put")) {
        if (!change.contains("value")) throw std::runtime_error("a change without a value");
        return ApplyPut(state, Read<std::string>(Field(change, "put")), change.at("value"));
    }
    ApplyRemove(state, Read<std::string>(Field(change, "remove")),
                Read<std::string>(Field(change, "id")));
}

}  // namespace local::store
