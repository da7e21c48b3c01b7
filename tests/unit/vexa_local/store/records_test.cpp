// The data file's records: written and read back whole, older records filled in, damage named.
#include <gtest/gtest.h>

#include <string>

#include "store/records.h"
#include "store/state.h"

namespace {

using local::store::State;
using nlohmann::json;

// Builds a state with at least one record in each list, which the damage cases rely on when they
// alter the first one. Tokens and tasks go in through PutToken and PutTask because those keep
// lookup and byte counts in step; the other lists are filled directly.
State SampleState() {
    State state;
    state.users.push_back({"u1", "a@example.org"});
    state.apiKeys.push_back({"3f2504e0-4f89-41d3-9a0c-0305e82c3301", "u1"});
    local::store::PutToken(state, {"t1", "u1", 1234});
    local::store::Function function;
    function.id = "f1";
    function.owner = "u1";
    function.name = "hello";
    function.lang = "GO";
    function.type = "DOCKER";
    function.capabilities.timeout = 60;
    function.capabilities.privileged = false;
    function.runner = local::store::Runner{"v1", {"amd64", "arm64"}};
    state.functions.push_back(function);
    local::store::Task task;
    task.id = "k1";
    task.functionId = "f1";
    task.owner = "u1";
    // The length is given because the bytes start with a zero, where a plain C string would end.
    // Neither byte at the front is text that JSON could carry unencoded.
    task.body = std::string("\0\xff bytes", 8);
    task.query = "a=1";
    local::store::PutTask(state, task);
    // The second task keeps the first one's body and query and differs in its id and its finished
    // state.
    task.id = "k2";
    task.completed = true;
    task.status = "COMPLETED";
    task.result = "out";
    local::store::PutTask(state, task);
    state.builds.push_back({"b1", "f1", "v1", {"amd64"}, "DONE", 5, 6, ""});
    state.endpoints.push_back({"e1", "f1", "u1", 7});
    state.nodes.push_back({"n1", "u1", "pc", false, 8});
    state.agentNodes.push_back("n1");
    return state;
}

TEST(Records, AStateReadBackIsTheSame) {
    auto written = local::store::ToJson(SampleState());
    auto read = local::store::FromJson(written);
    // Comparing the JSON forms covers all that ToJson writes; the checks below look at the fields
    // themselves.
    EXPECT_EQ(local::store::ToJson(read), written);
    EXPECT_EQ(local::store::FindTask(read, "k1")->body, std::string("\0\xff bytes", 8));
    EXPECT_EQ(read.functions.at(0).runner->arch.size(), 2u);
    EXPECT_FALSE(read.functions.at(0).capabilities.privileged);
    // The byte total after reading must equal the one reached by putting the tasks one by one.
    EXPECT_EQ(read.tasks.bytes, SampleState().tasks.bytes);
}

// Removes keys and expects defaults in their place. A missing status follows the completed flag,
// so k1 reads as PENDING and k2 as COMPLETED.
TEST(Records, OlderRecordsGetTheKeysAddedSince) {
    auto written = local::store::ToJson(SampleState());
    for (auto& task : written["tasks"]) {
        for (auto key : {"status", "resultStatus", "resultType", "startedAtMs"}) task.erase(key);
    }
    written["builds"][0].erase("detail");
    written["builds"][0].erase("finishedAtMs");
    auto read = local::store::FromJson(written);
    EXPECT_EQ(local::store::FindTask(read, "k1")->status, "PENDING");
    EXPECT_EQ(local::store::FindTask(read, "k2")->status, "COMPLETED");
    EXPECT_EQ(local::store::FindTask(read, "k2")->resultStatus, 200);
    EXPECT_EQ(read.builds.at(0).finishedAtMs, 0);
}

// One way to spoil a record: the list it is in, the key to change, and a piece of the message that
// must result.
struct Damage {
    const char* name;
    const char* list;
    const char* key;
    json value;  // null: the key is removed
    const char* message;
};

class DamagedRecord : public testing::TestWithParam<Damage> {};

TEST_P(DamagedRecord, IsNamed) {
    auto written = local::store::ToJson(SampleState());
    auto& record = written[GetParam().list][0];
    if (GetParam().value.is_null()) {
        record.erase(GetParam().key);
    } else {
        record[GetParam().key] = GetParam().value;
    }
    // Only a std::runtime_error counts as a proper refusal. The JSON library's own exceptions are
    // not derived from it, so one that slipped through would fail the test.
    try {
        local::store::FromJson(written);
        FAIL() << "accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos)
            << error.what();
    }
}

// The cases cover removed keys, values of the wrong type and bad base64, where "YQ==\n" is spoilt
// by its line end alone. The names become test names, so they must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedRecord,
    testing::Values(Damage{"UserWithoutId", "users", "id", nullptr, "id"},
                    Damage{"TokenExpiryAsText", "tokens", "expiresAtMs", "soon", "number"},
                    Damage{"FunctionWithoutOwner", "functions", "owner", nullptr, "owner"},
                    Damage{"TaskBodyNotBase64", "tasks", "body", "@@@@", "\"body\" is not base64"},
                    Damage{"TaskBodyWithLineEnd", "tasks", "body", "YQ==\n", "is not base64"},
                    Damage{"TaskWithoutOwner", "tasks", "owner", nullptr, "missing \"owner\""},
                    Damage{"NodeDisabledAsText", "nodes", "disabled", "no", "boolean"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
