/*
 * Turns the in-memory state into one JSON document and back, and keeps that document on disk. Save
 * goes through ToJson and an atomic file replacement; Load parses the file, and FromJson checks it
 * while building a fresh State that replaces store.state only once it is complete. ToJson and
 * FromJson must agree on key names and on which fields are base64, or a saved file will not load
 * again. Load and Save do not lock store.mutex, so callers that share the store between threads
 * must hold it. Additions change memory only and reach the disk at the next Save.
 */
#include "store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "ids.h"
#include "json_body.h"
#include "replies.h"

namespace local::store {
namespace {

using nlohmann::json;

json CapabilitiesJson(const Capabilities& c) {
    return {{"timeout", c.timeout},
            {"cpuCount", c.cpuCount},
            {"memSize", c.memSize},
            {"networkLatency", c.networkLatency},
            {"privileged", c.privileged},
            {"selfHosted", c.selfHosted},
            {"sync", c.sync}};
}

// Reads a required field. The library's own exceptions do not derive from std::runtime_error,
// which is what Load catches to add the file's name, so a wrong type is rethrown as one that names
// the key.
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

std::string Bytes(const json& object, const char* key) {
    auto decoded = ids::FromBase64(Get<std::string>(object, key));
    if (!decoded) throw std::runtime_error(std::string("\"") + key + "\" is not base64");
    return *decoded;
}

// A missing list reads as an empty one, while a present value of another type is refused. The
// result is a reference: the empty list is static to outlive the call, and a list that was found
// lives only as long as `object`.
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

// Writes a temporary file beside the target, flushes it and renames it over the target, so a
// reader sees the old or the new contents but not a mix. A failure before the rename leaves the
// target as it was.
void WriteFileAtomically(const std::string& path, const std::string& contents) {
    namespace fs = std::filesystem;
    fs::path target(path);
    fs::path directory = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    // For "data.json" this gives ".data.json.XXXXXX", whose X's mkstemp replaces in place. It sits
    // in the target's directory because rename cannot cross file systems.
    std::string pattern = ".";
    pattern += target.filename().string();
    pattern += ".XXXXXX";
    std::string temporary = (directory / pattern).string();
    int fd = mkstemp(temporary.data());
    if (fd < 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    // close and unlink may overwrite errno, so it is saved first for the message.
    auto failWith = [&](const char* what) {
        int error = errno;
        close(fd);
        unlink(temporary.c_str());
        throw std::runtime_error(std::string("cannot ") + what + " " + path + ": " +
                                 std::strerror(error));
    };
    size_t written = 0;
    // write may take fewer bytes than asked, so the loop goes on from what was accepted; a signal
    // before any byte was written only means another try.
    while (written < contents.size()) {
        ssize_t n = write(fd, contents.data() + written, contents.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failWith("write");
        written += static_cast<size_t>(n);
    }
    // The file holds API keys and access tokens, so only its owner may read or write it; the
    // rename carries this mode to the target.
    if (fchmod(fd, 0600) != 0) failWith("write");
    // The data must be on disk before the rename, or a crash could leave the target's name on an
    // incomplete file.
    if (fsync(fd) != 0) failWith("sync");
    // failWith does not fit here: it would close a descriptor that close has already given up.
    if (close(fd) != 0) {
        unlink(temporary.c_str());
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        unlink(temporary.c_str());
        throw std::runtime_error("cannot replace " + path + ": " + std::strerror(error));
    }
    // The rename itself must reach the disk too.
    int dirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
}

}  // namespace

// Lists are created before their loops so that an empty one is written as [] and not as null,
// which Array would refuse.
json ToJson(const State& state) {
    json out = {{"version", 1}};
    out["users"] = json::array();
    for (const auto& u : state.users) out["users"].push_back({{"id", u.id}, {"email", u.email}});
    out["apiKeys"] = json::array();
    for (const auto& k : state.apiKeys) {
        out["apiKeys"].push_back({{"key", k.key}, {"userId", k.userId}});
    }
    out["tokens"] = json::array();
    for (const auto& t : state.tokens) {
        out["tokens"].push_back(
            {{"token", t.token}, {"userId", t.userId}, {"expiresAtMs", t.expiresAtMs}});
    }
    out["functions"] = json::array();
    for (const auto& f : state.functions) {
        json item = {{"id", f.id},
                     {"owner", f.owner},
                     {"name", f.name},
                     {"description", f.description},
                     {"lang", f.lang},
                     {"type", f.type},
                     {"capabilities", CapabilitiesJson(f.capabilities)},
                     {"createdAtMs", f.createdAtMs}};
        // A function without a runner is stored without the key. FromJson tests only for the key's
        // presence, so a null here would not load.
        if (f.runner) item["runner"] = {{"tag", f.runner->tag}, {"arch", f.runner->arch}};
        out["functions"].push_back(item);
    }
    out["tasks"] = json::array();
    for (const auto& t : state.tasks) {
        // query, body and result are arbitrary bytes, which a JSON string cannot hold unless they
        // are UTF-8, so they are stored as base64: "abc" becomes "YWJj".
        out["tasks"].push_back({{"id", t.id},
                                {"functionId", t.functionId},
                                {"owner", t.owner},
                                {"query", ids::Base64(t.query)},
                                {"body", ids::Base64(t.body)},
                                {"issuedAtMs", t.issuedAtMs},
                                {"polls", t.polls},
                                {"completed", t.completed},
                                {"result", ids::Base64(t.result)},
                                {"completedAtMs", t.completedAtMs}});
    }
    out["builds"] = json::array();
    for (const auto& b : state.builds) {
        out["builds"].push_back({{"id", b.id},
                                 {"functionId", b.functionId},
                                 {"tag", b.tag},
                                 {"arch", b.arch},
                                 {"status", b.status},
                                 {"createdAtMs", b.createdAtMs}});
    }
    out["endpoints"] = json::array();
    for (const auto& e : state.endpoints) {
        out["endpoints"].push_back({{"id", e.id},
                                    {"functionId", e.functionId},
                                    {"owner", e.owner},
                                    {"createdAtMs", e.createdAtMs}});
    }
    out["nodes"] = json::array();
    for (const auto& n : state.nodes) {
        out["nodes"].push_back({{"hash", n.hash},
                                {"owner", n.owner},
                                {"description", n.description},
                                {"disabled", n.disabled},
                                {"createdAtMs", n.createdAtMs}});
    }
    out["agentNodes"] = state.agentNodes;
    return out;
}

// Stops with an exception at the first thing wrong, so no partial State is returned. Unknown keys
// are ignored, and references between entries, such as a task's functionId, are not checked.
State FromJson(const json& in) {
    if (!in.is_object()) throw std::runtime_error("not a JSON object");
    if (in.value("version", 0) != 1) throw std::runtime_error("unknown format version");
    State state;
    for (const auto& u : Array(in, "users")) {
        state.users.push_back({Get<std::string>(u, "id"), Get<std::string>(u, "email")});
    }
    for (const auto& k : Array(in, "apiKeys")) {
        state.apiKeys.push_back({Get<std::string>(k, "key"), Get<std::string>(k, "userId")});
    }
    for (const auto& t : Array(in, "tokens")) {
        state.tokens.push_back({Get<std::string>(t, "token"), Get<std::string>(t, "userId"),
                                Get<std::int64_t>(t, "expiresAtMs")});
    }
    for (const auto& f : Array(in, "functions")) {
        Function function;
        function.id = Get<std::string>(f, "id");
        function.owner = Get<std::string>(f, "owner");
        function.name = Get<std::string>(f, "name");
        function.description = Get<std::string>(f, "description");
        function.lang = Get<std::string>(f, "lang");
        function.type = Get<std::string>(f, "type");
        const auto& c = Get<json>(f, "capabilities");
        // Filled by position, so the order must follow the declaration of Capabilities. The first
        // four are all integers: swapping two would still compile and load wrong values.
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
        state.functions.push_back(std::move(function));
    }
    for (const auto& t : Array(in, "tasks")) {
        Task task;
        task.id = Get<std::string>(t, "id");
        task.functionId = Get<std::string>(t, "functionId");
        task.owner = Get<std::string>(t, "owner");
        task.query = Bytes(t, "query");
        task.body = Bytes(t, "body");
        task.issuedAtMs = Get<std::int64_t>(t, "issuedAtMs");
        task.polls = Get<std::int64_t>(t, "polls");
        task.completed = Get<bool>(t, "completed");
        task.result = Bytes(t, "result");
        task.completedAtMs = Get<std::int64_t>(t, "completedAtMs");
        state.tasks.push_back(std::move(task));
    }
    for (const auto& b : Array(in, "builds")) {
        state.builds.push_back(
            {Get<std::string>(b, "id"), Get<std::string>(b, "functionId"),
             Get<std::string>(b, "tag"), Get<std::vector<std::string>>(b, "arch"),
             Get<std::string>(b, "status"), Get<std::int64_t>(b, "createdAtMs")});
    }
    for (const auto& e : Array(in, "endpoints")) {
        state.endpoints.push_back({Get<std::string>(e, "id"), Get<std::string>(e, "functionId"),
                                   Get<std::string>(e, "owner"),
                                   Get<std::int64_t>(e, "createdAtMs")});
    }
    for (const auto& n : Array(in, "nodes")) {
        state.nodes.push_back({Get<std::string>(n, "hash"), Get<std::string>(n, "owner"),
                               Get<std::string>(n, "description"), Get<bool>(n, "disabled"),
                               Get<std::int64_t>(n, "createdAtMs")});
    }
    for (const auto& a : Array(in, "agentNodes")) {
        if (!a.is_string()) throw std::runtime_error("\"agentNodes\" holds a non-text");
        state.agentNodes.push_back(a.get<std::string>());
    }
    return state;
}

void Load(Store& store) {
    if (store.dataFile.empty()) return;
    std::ifstream file(store.dataFile, std::ios::binary);
    if (!file) {
        // Only a missing file counts as a first start. Any other failure to open, such as a lack
        // of permission, must throw, or the next Save could replace a file that was never read.
        if (errno == ENOENT) return;
        throw std::runtime_error("cannot read " + store.dataFile + ": " + std::strerror(errno));
    }
    std::stringstream contents;
    contents << file.rdbuf();
    auto parsed = json_body::Parse(contents.str());
    if (!parsed) throw std::runtime_error(store.dataFile + " is not valid JSON");
    try {
        store.state = FromJson(*parsed);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(store.dataFile +
                                 " is not a vexa-local data file: " + error.what());
    }
}

void Save(const Store& store) {
    if (store.dataFile.empty()) return;
    WriteFileAtomically(store.dataFile, replies::Dump(ToJson(store.state)) + "\n");
}

// The pointer leads into state.users and is null for an unknown id; adding a user may move the
// elements and leave it dangling.
const User* FindUser(const State& state, const std::string& id) {
    for (const auto& user : state.users) {
        if (user.id == id) return &user;
    }
    return nullptr;
}

// Adds without looking for an existing user of the same email. The reference may dangle once
// another user is added.
User& AddUser(State& state, std::string email) {
    state.users.push_back({ids::NewObjectId(), std::move(email)});
    return state.users.back();
}

// Keys are compared as exact text, so another spelling of the same UUID would be taken as a new
// key. A key already held stays with its user, even when userId differs, and the caller is not
// told.
void AddApiKey(State& state, const std::string& key, const std::string& userId) {
    for (const auto& existing : state.apiKeys) {
        if (existing.key == key) return;
    }
    state.apiKeys.push_back({key, userId});
}

}  // namespace local::store
