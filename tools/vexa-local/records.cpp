/*
 * Turns the in-memory state into JSON and back, either whole or one change at a time. ToJson and
 * FromJson handle a full snapshot, while Put, PutAgentNode and Remove append small change objects
 * to a list, in the form that Apply replays onto a state. Both routes share the same converters,
 * so a field added to a writer also needs its reader. Changes have to be applied in the order they
 * were recorded, since a later put replaces an earlier one of the same key.
 */
#include "records.h"

#include <algorithm>
#include <stdexcept>

#include "ids.h"

namespace local::store {
namespace {

using nlohmann::json;

// Reads a required key. A missing key and a wrong type both end as a std::runtime_error that names
// the key, so callers need not handle the JSON library's own exceptions here.
template <typename T>
T Get(const json& object, const char* key) {
    if (!object.is_object() || !object.contains(key)) {
        throw std::runtime_error(std::string("missing \"") + key + "\"");
    }
    try {
        return object.at(key).get<T>();
    } catch (const json::exception&) {
        throw std::runtime_error(std::string("wrong type of \"") + key + "\"");
    }
}

// For keys that later versions added: older data files lack them.
template <typename T>
T GetOr(const json& object, const char* key, T fallback) {
    // Only absence gives the fallback: a key that is present with the wrong type still throws
    // through Get.
    if (!object.is_object() || !object.contains(key)) return fallback;
    return Get<T>(object, key);
}

// Undoes the base64 that TaskJson applies. Text that does not decode is an error, so a damaged
// record is not mistaken for one with an empty body.
std::string Bytes(const json& object, const char* key) {
    auto decoded = ids::FromBase64(Get<std::string>(object, key));
    if (!decoded) throw std::runtime_error(std::string("\"") + key + "\" is not base64");
    return *decoded;
}

// A missing key counts as an empty list, so a document without "builds" still loads. The result
// refers into the given object, or to a static that outlives the call, so the object must stay
// alive while the list is walked.
const json& Array(const json& object, const char* key) {
    if (!object.contains(key)) {
        static const json empty = json::array();
        return empty;
    }
    if (!object.at(key).is_array()) {
        throw std::runtime_error(std::string("\"") + key + "\" is not a list");
    }
    return object.at(key);
}

json UserJson(const User& u) {
    return {{"id", u.id}, {"email", u.email}};
}
json KeyJson(const ApiKey& k) {
    return {{"key", k.key}, {"userId", k.userId}};
}
json TokenJson(const Token& t) {
    return {{"token", t.token}, {"userId", t.userId}, {"expiresAtMs", t.expiresAtMs}};
}

json FunctionJson(const Function& f) {
    const auto& c = f.capabilities;
    json item = {{"id", f.id},
                 {"owner", f.owner},
                 {"name", f.name},
                 {"description", f.description},
                 {"lang", f.lang},
                 {"type", f.type},
                 {"capabilities",
                  {{"timeout", c.timeout},
                   {"cpuCount", c.cpuCount},
                   {"memSize", c.memSize},
                   {"networkLatency", c.networkLatency},
                   {"privileged", c.privileged},
                   {"selfHosted", c.selfHosted},
                   {"sync", c.sync}}},
                 {"createdAtMs", f.createdAtMs}};
    // The key is left out when there is no runner, and FunctionFrom goes by its presence. Writing
    // null instead would make the reload fail, because the lookup of "tag" inside it would throw.
    if (f.runner) item["runner"] = {{"tag", f.runner->tag}, {"arch", f.runner->arch}};
    return item;
}

// Query, body and result go out as base64 because a std::string can hold any bytes, while the
// library refuses to dump a string that is not valid UTF-8.
json TaskJson(const Task& t) {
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

json BuildJson(const Build& b) {
    return {{"id", b.id},
            {"functionId", b.functionId},
            {"tag", b.tag},
            {"arch", b.arch},
            {"status", b.status},
            {"createdAtMs", b.createdAtMs},
            {"finishedAtMs", b.finishedAtMs},
            {"detail", b.detail}};
}

json EndpointJson(const Endpoint& e) {
    return {{"id", e.id},
            {"functionId", e.functionId},
            {"owner", e.owner},
            {"createdAtMs", e.createdAtMs}};
}

json NodeJson(const Node& n) {
    return {{"hash", n.hash},
            {"owner", n.owner},
            {"description", n.description},
            {"disabled", n.disabled},
            {"createdAtMs", n.createdAtMs}};
}

User UserFrom(const json& u) {
    return {Get<std::string>(u, "id"), Get<std::string>(u, "email")};
}
ApiKey KeyFrom(const json& k) {
    return {Get<std::string>(k, "key"), Get<std::string>(k, "userId")};
}
Token TokenFrom(const json& t) {
    return {Get<std::string>(t, "token"), Get<std::string>(t, "userId"),
            Get<std::int64_t>(t, "expiresAtMs")};
}

Function FunctionFrom(const json& f) {
    Function function;
    function.id = Get<std::string>(f, "id");
    function.owner = Get<std::string>(f, "owner");
    function.name = Get<std::string>(f, "name");
    function.description = Get<std::string>(f, "description");
    function.lang = Get<std::string>(f, "lang");
    function.type = Get<std::string>(f, "type");
    const auto& c = Get<json>(f, "capabilities");
    // Filled by position: the order of these reads has to follow the order of the fields in the
    // struct, and swapping two of the four numbers would still compile.
    function.capabilities = {Get<std::int64_t>(c, "timeout"),
                             Get<std::int64_t>(c, "cpuCount"),
                             Get<std::int64_t>(c, "memSize"),
                             Get<std::int64_t>(c, "networkLatency"),
                             Get<bool>(c, "privileged"),
                             Get<bool>(c, "selfHosted"),
                             Get<bool>(c, "sync")};
    if (f.contains("runner")) {
        const auto& r = f.at("runner");
        function.runner =
            Runner{Get<std::string>(r, "tag"), Get<std::vector<std::string>>(r, "arch")};
    }
    function.createdAtMs = Get<std::int64_t>(f, "createdAtMs");
    return function;
}

Task TaskFrom(const json& t) {
    Task task;
    task.id = Get<std::string>(t, "id");
    task.functionId = Get<std::string>(t, "functionId");
    task.owner = Get<std::string>(t, "owner");
    task.query = Bytes(t, "query");
    task.body = Bytes(t, "body");
    task.issuedAtMs = Get<std::int64_t>(t, "issuedAtMs");
    task.polls = Get<std::int64_t>(t, "polls");
    // Has to be read before the status, whose fallback depends on it: a record with completed true
    // and no status loads as COMPLETED.
    task.completed = Get<bool>(t, "completed");
    task.result = Bytes(t, "result");
    task.completedAtMs = Get<std::int64_t>(t, "completedAtMs");
    // Data files of earlier versions knew only made-up results, all served with 200.
    task.status = GetOr<std::string>(t, "status", task.completed ? "COMPLETED" : "PENDING");
    task.resultStatus = GetOr<int>(t, "resultStatus", 200);
    task.resultType = GetOr<std::string>(t, "resultType", "");
    task.startedAtMs = GetOr<std::int64_t>(t, "startedAtMs", 0);
    return task;
}

Build BuildFrom(const json& b) {
    return {Get<std::string>(b, "id"),
            Get<std::string>(b, "functionId"),
            Get<std::string>(b, "tag"),
            Get<std::vector<std::string>>(b, "arch"),
            Get<std::string>(b, "status"),
            Get<std::int64_t>(b, "createdAtMs"),
            GetOr<std::int64_t>(b, "finishedAtMs", 0),
            GetOr<std::string>(b, "detail", "")};
}

Endpoint EndpointFrom(const json& e) {
    return {Get<std::string>(e, "id"), Get<std::string>(e, "functionId"),
            Get<std::string>(e, "owner"), Get<std::int64_t>(e, "createdAtMs")};
}

Node NodeFrom(const json& n) {
    return {Get<std::string>(n, "hash"), Get<std::string>(n, "owner"),
            Get<std::string>(n, "description"), Get<bool>(n, "disabled"),
            Get<std::int64_t>(n, "createdAtMs")};
}

// Replaces the item with the same key, or adds it at the end.
template <typename T, typename Key>
void Upsert(std::vector<T>& items, T item, Key T::*key) {
    // Compares the member the caller names. With ids a, b, c, putting b again overwrites the
    // second place and the order stays a, b, c. The search must end before the item is moved,
    // since the lambda still reads its key.
    auto found = std::find_if(items.begin(), items.end(),
                              [&](const T& existing) { return existing.*key == item.*key; });
    if (found == items.end()) {
        items.push_back(std::move(item));
    } else {
        *found = std::move(item);
    }
}

// Each branch converts or checks the value before it touches the state, so a malformed record
// throws and leaves the state as it was. The kind names must match those the Put functions write.
void ApplyPut(State& state, const std::string& kind, const json& value) {
    if (kind == "user") return Upsert(state.users, UserFrom(value), &User::id);
    if (kind == "apiKey") return Upsert(state.apiKeys, KeyFrom(value), &ApiKey::key);
    if (kind == "token") return Upsert(state.tokens, TokenFrom(value), &Token::token);
    if (kind == "function") return Upsert(state.functions, FunctionFrom(value), &Function::id);
    // Tasks do not go through Upsert: they are held by function, with lists of finished ones and
    // an index by id, and PutTask is relied on to keep these in step.
    if (kind == "task") {
        PutTask(state, TaskFrom(value));
        return;
    }
    if (kind == "build") return Upsert(state.builds, BuildFrom(value), &Build::id);
    if (kind == "endpoint") return Upsert(state.endpoints, EndpointFrom(value), &Endpoint::id);
    if (kind == "node") return Upsert(state.nodes, NodeFrom(value), &Node::hash);
    if (kind == "agentNode") {
        if (!value.is_string()) throw std::runtime_error("an agent node that is not a text");
        auto hash = value.get<std::string>();
        auto& known = state.agentNodes;
        if (std::find(known.begin(), known.end(), hash) == known.end()) known.push_back(hash);
        return;
    }
    throw std::runtime_error("unknown kind of record \"" + kind + "\"");
}

// Accepts the five kinds that KindName can name; users, API keys, builds and agent nodes are
// refused as unknown. For tokens, endpoints and nodes, an id that matches nothing is no error, as
// erase_if then removes nothing.
void ApplyRemove(State& state, const std::string& kind, const std::string& id) {
    if (kind == "token") {
        std::erase_if(state.tokens, [&](const Token& t) { return t.token == id; });
    } else if (kind == "function") {
        RemoveFunction(state, id);
    } else if (kind == "task") {
        RemoveTask(state, id);
    } else if (kind == "endpoint") {
        std::erase_if(state.endpoints, [&](const Endpoint& e) { return e.id == id; });
    } else if (kind == "node") {
        std::erase_if(state.nodes, [&](const Node& n) { return n.hash == id; });
    } else {
        throw std::runtime_error("unknown kind of record \"" + kind + "\"");
    }
}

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
    }
    return "";
}

// Nested braces whose elements are all pairs starting with a string become a JSON object, here
// with the keys "put" and "value". Apply tells a put from a removal by the "put" key.
void AddPut(Changes& changes, const char* kind, json value) {
    changes.list.push_back({{"put", kind}, {"value", std::move(value)}});
}

}  // namespace

json ToJson(const State& state) {
    json out = {{"version", 1}};
    // The references taken into out stay valid while further keys are added, because the library's
    // default object type is a std::map, which does not move its elements.
    auto& users = out["users"] = json::array();
    for (const auto& u : state.users) users.push_back(UserJson(u));
    auto& keys = out["apiKeys"] = json::array();
    for (const auto& k : state.apiKeys) keys.push_back(KeyJson(k));
    auto& tokens = out["tokens"] = json::array();
    for (const auto& t : state.tokens) tokens.push_back(TokenJson(t));
    auto& functions = out["functions"] = json::array();
    for (const auto& f : state.functions) functions.push_back(FunctionJson(f));
    // Finished tasks in the order they finished, so that a reload prunes the same ones.
    auto& tasks = out["tasks"] = json::array();
    // Suppose t3 finished before t1, both of one function, and t2 is pending: this loop writes t2,
    // the next one t3 and t1. A completed task absent from the finished lists would be dropped
    // from the snapshot, and a finished id absent from byId would make at throw.
    for (const auto& [functionId, list] : state.tasks.byFunction) {
        for (const auto& t : list) {
            if (!t.completed) tasks.push_back(TaskJson(t));
        }
    }
    for (const auto& [functionId, finished] : state.tasks.finished) {
        for (const auto& id : finished) tasks.push_back(TaskJson(*state.tasks.byId.at(id)));
    }
    auto& builds = out["builds"] = json::array();
    for (const auto& b : state.builds) builds.push_back(BuildJson(b));
    auto& endpoints = out["endpoints"] = json::array();
    for (const auto& e : state.endpoints) endpoints.push_back(EndpointJson(e));
    auto& nodes = out["nodes"] = json::array();
    for (const auto& n : state.nodes) nodes.push_back(NodeJson(n));
    out["agentNodes"] = state.agentNodes;
    return out;
}

State FromJson(const json& in) {
    if (!in.is_object()) throw std::runtime_error("not a JSON object");
    // A missing version reads as 0 and is refused like any other number but 1. A layout that this
    // reader cannot follow needs a new number, here and in ToJson.
    if (in.value("version", 0) != 1) throw std::runtime_error("unknown format version");
    State state;
    for (const auto& u : Array(in, "users")) state.users.push_back(UserFrom(u));
    for (const auto& k : Array(in, "apiKeys")) state.apiKeys.push_back(KeyFrom(k));
    for (const auto& t : Array(in, "tokens")) state.tokens.push_back(TokenFrom(t));
    for (const auto& f : Array(in, "functions")) state.functions.push_back(FunctionFrom(f));
    for (const auto& t : Array(in, "tasks")) PutTask(state, TaskFrom(t));
    for (const auto& b : Array(in, "builds")) state.builds.push_back(BuildFrom(b));
    for (const auto& e : Array(in, "endpoints")) state.endpoints.push_back(EndpointFrom(e));
    for (const auto& n : Array(in, "nodes")) state.nodes.push_back(NodeFrom(n));
    for (const auto& a : Array(in, "agentNodes")) {
        if (!a.is_string()) throw std::runtime_error("\"agentNodes\" holds a non-text");
        state.agentNodes.push_back(a.get<std::string>());
    }
    return state;
}

// Each Put records the whole item as it is at the moment of the call, not a difference. Later
// edits to the item do not reach the list, so call it once the item has its final values.
void Put(Changes& changes, const User& user) {
    AddPut(changes, "user", UserJson(user));
}
void Put(Changes& changes, const ApiKey& key) {
    AddPut(changes, "apiKey", KeyJson(key));
}
void Put(Changes& changes, const Token& token) {
    AddPut(changes, "token", TokenJson(token));
}
void Put(Changes& changes, const Function& function) {
    AddPut(changes, "function", FunctionJson(function));
}
void Put(Changes& changes, const Task& task) {
    AddPut(changes, "task", TaskJson(task));
}
void Put(Changes& changes, const Build& build) {
    AddPut(changes, "build", BuildJson(build));
}
void Put(Changes& changes, const Endpoint& endpoint) {
    AddPut(changes, "endpoint", EndpointJson(endpoint));
}
void Put(Changes& changes, const Node& node) {
    AddPut(changes, "node", NodeJson(node));
}
// The value is the bare hash rather than an object, the form ApplyPut checks for under
// "agentNode".
void PutAgentNode(Changes& changes, const std::string& hash) {
    AddPut(changes, "agentNode", hash);
}

// The id is whatever ApplyRemove compares for that kind: the token text for a token, the hash for
// a node.
void Remove(Changes& changes, Kind kind, const std::string& id) {
    changes.list.push_back({{"remove", KindName(kind)}, {"id", id}});
}

// A change of {"remove": "token", "id": "abc"} has no "put", so it falls through to ApplyRemove,
// which erases token abc. An object with neither "put" nor "remove" throws in Get.
void Apply(State& state, const json& change) {
    if (!change.is_object()) throw std::runtime_error("a change that is not an object");
    if (change.contains("put")) {
        if (!change.contains("value")) throw std::runtime_error("a change without a value");
        return ApplyPut(state, Get<std::string>(change, "put"), change.at("value"));
    }
    ApplyRemove(state, Get<std::string>(change, "remove"), Get<std::string>(change, "id"));
}

}  // namespace local::store
