/*
 * Checks the requests sent to the platform and what is done with its answers, over real HTTP to a
 * peer on the loopback address. A test starts a LoopbackPeer with a fixed answer, points the
 * client at it with UsePeer, sets up the function record and runs the operation inside Capture. It
 * then compares the exit status, the printed text, the requests received and the record.
 * Configuration is global to the process, and UsePeer clears the function record, so fields must
 * be set after that call.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "config/function_config.h"
#include "config/global_config.h"
#include "console/colour.h"
#include "console/exit.h"
#include "platform/function_api.h"
#include "platform/loopback_peer.h"
#include "platform/timeout.h"

namespace {

using platform_test::Answer;
using platform_test::LoopbackPeer;
using platform_test::Received;

constexpr const char* kId = "0123456789abcdef01234567";

// The visible result of one operation. An empty status means that it returned normally, which is
// not the same as ending with status 0.
struct Outcome {
    std::optional<int> status;  // set when the operation ended the process
    std::string out;
    std::string err;
};

// Points the client at `peer` with a known token and version and an empty function record.
void UsePeer(const LoopbackPeer& peer) {
    config::GlobalConfig& global = config::Global();
    global.Server = peer.Url();
    global.AccessToken.Token = "tok";
    global.Version = "26.01.28";
    // Clears what an earlier test left in the shared record, including its ID and Register flag,
    // both of which decide whether a request is sent.
    config::Function() = config::FunctionConfig{};
    // Expected output is compared byte for byte, so colour codes must be off.
    console::PrintConfig(console::Colouring::Off);
}

// Registers the current function's record with these fields; whether the reply decoded.
bool Register(const std::string& name, const std::string& description, const std::string& language,
              int64_t timeout) {
    // This is a reference to the global record, so the caller can look at the ID and Register flag
    // there afterwards.
    config::FunctionConfig& function = config::Function();
    function.Name = name;
    function.Description = description;
    function.Language = language;
    function.Capabilities.Timeout = timeout;
    return platform::RegisterFunction(function);
}

// Operations end the process by throwing ExitRequest, which is caught here and turned into a
// status, so the test goes on. Another exception type would pass through with both streams still
// captured.
Outcome Capture(const std::function<void()>& operation) {
    Outcome run;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
        operation();
    } catch (const console::ExitRequest& exit) {
        run.status = exit.status;
    }
    // Text still in the stdio buffer is pushed out before the captured output is read back.
    std::fflush(stdout);
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

// Keeps the three headers the client sets itself, in order of arrival, and skips those added by
// the HTTP layer. Comparing the list therefore checks values, order and absence together. Names
// are matched with their exact case.
std::vector<std::string> HeaderNames(const Received& request) {
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers) {
        if (name == "Authorization" || name == "Content-Type" || name == "X-Powered-By") {
            names.push_back(name + ": " + value);
        }
    }
    return names;
}

// One operation and the exact request it must produce. The status is one the operation takes as
// success, so that no error report mixes in.
struct SentCase {
    std::string name;
    std::function<void()> operation;
    int status;  // the peer's answer
    std::string method;
    std::string target;
    std::optional<std::string> body;  // none: no body and no Content-Type
};

// Carries no state of its own; it only ties the parameter type to the tests below.
class SentRequest : public testing::TestWithParam<SentCase> {};

TEST_P(SentRequest, MatchesThePlatformsContract) {
    const SentCase& c = GetParam();
    LoopbackPeer peer(c.status, "");
    UsePeer(peer);
    // Set after UsePeer, which has just replaced the record with an empty one.
    config::Function().ID = kId;
    const Outcome run = Capture(c.operation);
    EXPECT_EQ(run.status, std::nullopt) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    // Exactly one request is expected, with no retry or extra lookup. The assertion also guards
    // the index on the next line.
    ASSERT_EQ(peer.Requests().size(), 1u);
    const Received& request = peer.Requests()[0];
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.target, c.target);
    std::vector<std::string> headers = {"Authorization: tok"};
    // Content-Type is expected only along with a body, and in this place, since the header list is
    // compared in order.
    if (c.body) headers.push_back("Content-Type: application/json");
    headers.push_back("X-Powered-By: 26.01.28");
    EXPECT_EQ(HeaderNames(request), headers);
    // A missing body and an empty one look alike here, so the header check above is what tells
    // them apart.
    EXPECT_EQ(request.body, c.body.value_or(""));
}

const std::string kFunction = std::string("/v1/function/") + kId;

// Success differs by operation: 201 for an image, 204 for a deletion or edit and 200 for a check.
// The ID "a/b?c" must arrive as "a%2Fb%3Fc", or the slash and question mark would change the path
// and begin a query. The names become parts of test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Operations, SentRequest,
    testing::Values(
        SentCase{"ImageTwoArchitectures",
                 [] {
                     // Architectures are sent as a JSON array in the order given.
                     platform::RegisterImage("3f2a1b0c9d8e", {"amd64", "arm64"});
                 },
                 201, "POST", kFunction + "/runner",
                 R"({"tag":"3f2a1b0c9d8e","arch":["amd64","arm64"]})"},
        SentCase{"ImageOneArchitecture", [] { platform::RegisterImage("t", {"amd64"}); }, 201,
                 "POST", kFunction + "/runner", R"({"tag":"t","arch":["amd64"]})"},
        SentCase{"ImageEmptyElement", [] { platform::RegisterImage("t", {""}); }, 201, "POST",
                 kFunction + "/runner", R"({"tag":"t","arch":[""]})"},
        SentCase{"ImageEmptyElementsKept",
                 [] {
                     // Empty elements are neither dropped nor merged: three go in and three are
                     // sent.
                     platform::RegisterImage("t", {"", "amd64", ""});
                 },
                 201, "POST", kFunction + "/runner", R"({"tag":"t","arch":["","amd64",""]})"},
        SentCase{"Delete", [] { platform::DeleteFunction(kId); }, 204, "DELETE", kFunction,
                 std::nullopt},
        SentCase{"Exists", [] { platform::FunctionExists(kId); }, 200, "GET", kFunction + "/check",
                 std::nullopt},
        SentCase{
            "EditCapabilities",
            [] {
                // The network latency (77) is the platform's to measure: never sent.
                platform::EditCapabilities(kId, {900, 2, 2048, 77, false, true, true});
            },
            204, "PUT", kFunction + "/capabilities",
            R"({"timeout":900,"cpuCount":2,"memSize":2048,"privileged":false,"selfHosted":true,"sync":true})"},
        SentCase{"IdIsEncodedInThePath", [] { platform::DeleteFunction("a/b?c"); }, 204, "DELETE",
                 "/v1/function/a%2Fb%3Fc", std::nullopt}),
    [](const testing::TestParamInfo<SentCase>& info) { return info.param.name; });

// The Register flag alone decides: with it set, the call reports success without a request. The
// peer would hand out an ID if asked, so the empty ID at the end confirms that nothing was
// fetched.
TEST(RegisterFunction, SendsNothingOnceRegistered) {
    LoopbackPeer peer(201, R"({"id":"ffffffffffffffffffffffff"})");
    UsePeer(peer);
    config::Function().Register = true;  // even with no ID left
    bool decoded = false;
    const Outcome run = Capture([&] { decoded = Register("a", "", "go", 10); });
    EXPECT_EQ(run.status, std::nullopt);
    EXPECT_TRUE(decoded);
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_TRUE(peer.Requests().empty());
    EXPECT_EQ(config::Function().ID, "");
}

// A 201 with an ID fills in the record and sets its Register flag. The language is upper-cased for
// the request, "rs" becoming "RS", and the type is always sent as DOCKER in this body.
TEST(RegisterFunction, StoresTheNewIdWithoutSaving) {
    LoopbackPeer peer(201, R"({"id":"ffffffffffffffffffffffff"})");
    UsePeer(peer);
    bool decoded = false;
    const Outcome run = Capture([&] { decoded = Register("a", "b", "rs", 30); });
    EXPECT_EQ(run.status, std::nullopt);
    EXPECT_TRUE(decoded);
    ASSERT_EQ(peer.Requests().size(), 1u);
    EXPECT_EQ(peer.Requests()[0].body,
              R"({"name":"a","description":"b","type":"DOCKER","lang":"RS","timeout":30})");
    EXPECT_EQ(config::Function().ID, "ffffffffffffffffffffffff");
    EXPECT_TRUE(config::Function().Register);
}

// A record that did not decode is told apart from one that lacks its members; both leave the
// fields they fill at their zero values, for the caller to refuse or show.
TEST(RecordReplies, TellWhetherTheRecordDecoded) {
    struct Case {
        std::string body;
        bool decoded;
    };
    // A member of the wrong type, such as the number 7 for an ID, counts as missing while the
    // record still decodes. An array, trailing text or an empty body is no record at all, even
    // where it begins with a valid object.
    for (const Case& c : std::vector<Case>{{R"({"id":7,"name":null})", true},
                                           {"{}", true},
                                           {"<html>502</html>", false},
                                           {R"({"id":"x"} trailing)", false},
                                           {R"(["id"])", false},
                                           {"", false}}) {
        {
            LoopbackPeer peer(201, c.body);
            UsePeer(peer);
            config::Function() = config::FunctionConfig{};
            // Starts as the opposite of what is expected, so the check fails if the call never
            // assigns a result.
            bool decoded = !c.decoded;
            const Outcome run = Capture([&] { decoded = Register("a", "", "go", 10); });
            EXPECT_EQ(run.status, std::nullopt) << c.body;
            EXPECT_EQ(decoded, c.decoded) << c.body;
            EXPECT_EQ(config::Function().ID, "") << c.body;
        }
        // Both operations share a signature, so the same checks run on each, with a new peer per
        // call.
        for (const auto& operation : {platform::GetFunction, platform::SyncFunction}) {
            LoopbackPeer peer(200, c.body);
            UsePeer(peer);
            // A leftover name shows that the field is really cleared: it must be empty afterwards
            // even when the reply did not decode.
            config::Function().Name = "kept?";
            bool decoded = !c.decoded;
            const Outcome run = Capture([&] { decoded = operation(kId); });
            // A reply that does not decode still arrived with an accepted status, so the operation
            // returns false and leaves the decision to its caller.
            EXPECT_EQ(run.status, std::nullopt) << c.body;
            EXPECT_EQ(decoded, c.decoded) << c.body;
            EXPECT_EQ(config::Function().Name, "") << c.body;
        }
    }
}

// Reading a function replaces the local record's fields, with "PY" stored as "py".
TEST(GetFunction, LowerCasesTheLanguageAndLeavesSync) {
    LoopbackPeer peer(200, R"({"name":"n","description":"d","lang":"PY"})");
    UsePeer(peer);
    // Every field starts as non-zero or true, so one that is not written shows up below.
    config::Function().Capabilities = {5, 5, 5, 5, true, true, true};
    bool decoded = false;
    const Outcome run = Capture([&] { decoded = platform::GetFunction(kId); });
    EXPECT_EQ(run.status, std::nullopt);
    EXPECT_TRUE(decoded);
    const config::FunctionConfig& f = config::Function();
    EXPECT_EQ(f.Language, "py");
    // The reply holds no ID, so this one comes from the argument of the call.
    EXPECT_EQ(f.ID, kId);
    EXPECT_TRUE(f.Register);
    // No "capabilities" in the reply: the six read fields become zero, Sync stays.
    EXPECT_EQ(f.Capabilities.Timeout, 0);
    EXPECT_EQ(f.Capabilities.CPUCount, 0);
    EXPECT_EQ(f.Capabilities.MemSize, 0);
    EXPECT_EQ(f.Capabilities.NetworkLatency, 0);
    EXPECT_FALSE(f.Capabilities.Privileged);
    EXPECT_FALSE(f.Capabilities.SelfHosted);
    EXPECT_TRUE(f.Capabilities.Sync);
}

// Syncing refreshes the name and capabilities but not what identifies the local function: the
// reply's "RB" must not replace "go". Unlike GetFunction, it takes over the sync setting from the
// reply.
TEST(SyncFunction, LeavesIdentityAndLanguage) {
    LoopbackPeer peer(200, R"({"name":"n","lang":"RB","capabilities":{"sync":true,"timeout":20}})");
    UsePeer(peer);
    // The reference is taken after UsePeer and follows the global record, so the checks below see
    // what the operation wrote.
    config::FunctionConfig& f = config::Function();
    f.ID = kId;
    f.Language = "go";
    f.Owner = "me";
    f.UUID = "8c4e1d3a-5b2f-4c6d-9e8f-0a1b2c3d4e5f";
    bool decoded = false;
    const Outcome run = Capture([&] { decoded = platform::SyncFunction(kId); });
    EXPECT_EQ(run.status, std::nullopt);
    EXPECT_TRUE(decoded);
    EXPECT_EQ(f.Language, "go");
    EXPECT_EQ(f.Owner, "me");
    EXPECT_EQ(f.UUID, "8c4e1d3a-5b2f-4c6d-9e8f-0a1b2c3d4e5f");
    // Syncing does not mark the record as registered, whereas GetFunction does.
    EXPECT_FALSE(f.Register);
    EXPECT_EQ(f.Name, "n");
    EXPECT_TRUE(f.Capabilities.Sync);
    EXPECT_EQ(f.Capabilities.Timeout, 20);
}

TEST(GetTimeout, ReadsTheLimitOrZero) {
    struct Case {
        std::string reply;
        int64_t seconds;
        bool decoded;
    };
    // A zero limit alone is ambiguous, so the flag tells a record without a usable timeout from a
    // reply that is no record. The text "45" is not converted and gives 0. With a second object
    // after the first, the 45 already read is discarded too.
    for (const auto& [reply, expected, decoded] :
         std::vector<Case>{{R"({"timeout":45,"cpuCount":1})", 45, true},
                           {R"({"cpuCount":1})", 0, true},
                           {R"({"timeout":"45"})", 0, true},
                           {"not json", 0, false},
                           {R"({"timeout":45}{})", 0, false}}) {
        LoopbackPeer peer(200, reply);
        UsePeer(peer);
        // Both members start at values the call must replace: -1 is no expected limit, and the
        // flag begins inverted.
        platform::TimeLimit limit{-1, !decoded};
        const Outcome outcome = Capture([&] { limit = platform::GetTimeout(kId); });
        EXPECT_EQ(outcome.status, std::nullopt);
        EXPECT_EQ(limit.seconds, expected) << reply;
        EXPECT_EQ(limit.decoded, decoded) << reply;
        ASSERT_EQ(peer.Requests().size(), 1u);
        EXPECT_EQ(peer.Requests()[0].target, kFunction + "/capabilities");
        // A read has no body, so Content-Type must be absent from the list.
        EXPECT_EQ(HeaderNames(peer.Requests()[0]),
                  (std::vector<std::string>{"Authorization: tok", "X-Powered-By: 26.01.28"}));
    }
}

// UsePeer leaves the ID empty and the Register flag unset, which is what makes the function
// offline here. The edit then returns quietly, with no request and no message.
TEST(EditFunction, SendsNothingForAnOfflineFunction) {
    LoopbackPeer peer(204, "");
    UsePeer(peer);
    const Outcome run = Capture([] { platform::EditFunction("a", "b", 10); });
    EXPECT_EQ(run.status, std::nullopt);
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_TRUE(peer.Requests().empty());
}

// An answer the operation must not accept, with the exact text it then prints to standard output.
struct RefusalCase {
    std::string name;
    std::function<void()> operation;
    int status;
    std::string body;
    std::string out;
};

class Refusal : public testing::TestWithParam<RefusalCase> {};

// A refused request has to end the process with status 1, after printing the platform's message
// and a hint that fits it.
TEST_P(Refusal, GoesToTheErrorReport) {
    const RefusalCase& c = GetParam();
    LoopbackPeer peer(c.status, c.body);
    UsePeer(peer);
    config::Function().ID = kId;
    const Outcome run = Capture(c.operation);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
}

// The status must be the very one an operation expects: a deletion answered 200 instead of 204, or
// a registration answered 200 instead of 201, is reported as an error. The hint follows the
// message code, so NOT_FOUND gives the same text for a deletion and a check.
INSTANTIATE_TEST_SUITE_P(
    Operations, Refusal,
    testing::Values(
        RefusalCase{"DeleteAnswered200", [] { platform::DeleteFunction(kId); }, 200,
                    R"({"message":"NOT_FOUND"})",
                    "\n😐 Ohh! → NOT_FOUND\n👉 No info was found, verify ID!\n"},
        RefusalCase{"ExistsNotFound", [] { platform::FunctionExists(kId); }, 404,
                    R"({"message":"NOT_FOUND"})",
                    "\n😐 Ohh! → NOT_FOUND\n👉 No info was found, verify ID!\n"},
        RefusalCase{"ImageNotFound", [] { platform::RegisterImage("t", {"amd64"}); }, 404,
                    R"({"message":"IMAGE_NOT_FOUND"})",
                    "\n😐 Ohh! → IMAGE_NOT_FOUND\n👉 We can't find image in our registry, please "
                    "try again!\n"},
        RefusalCase{"RegisterAnswered200", [] { (void)Register("a", "", "go", 10); }, 200,
                    R"({"message":"ALREADY_EXISTS"})",
                    "\n😐 Ohh! → ALREADY_EXISTS\n👉 Name is already used, please use another!\n"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// An operation and the first line it prints when the connection gives no answer, without its line
// end.
struct NoReplyCase {
    std::string name;
    std::function<void()> operation;
    std::string line;
};

class NoReply : public testing::TestWithParam<NoReplyCase> {};

// The peer drops the connection instead of answering. The operation's own line goes to standard
// output and the advice to try again to standard error, so a script reading either sees a fixed
// text.
TEST_P(NoReply, PrintsTheOperationsLine) {
    LoopbackPeer peer(0, "", Answer::Drop);
    UsePeer(peer);
    // Without an ID, EditFunction would return before sending anything, as for an offline
    // function, and its case would never meet the lost connection.
    config::Function().ID = kId;
    const Outcome run = Capture(GetParam().operation);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, GetParam().line + "\n");
    EXPECT_EQ(run.err, "😕 Try again in a few minutes...\n");
    // Guards the registration case above all: a failed attempt must not leave the flag set, or the
    // next one would be skipped as already done.
    EXPECT_FALSE(config::Function().Register);
}

const std::string kBang = "🤖 Unable to connect with server!";
const std::string kFail = "🤖 Unable to connect with server [FAIL]";

// Register, edit, capabilities, image and list share the first wording; get, sync, delete and
// exists use the one ending in [FAIL]. A new operation needs an entry here with the wording it
// prints.
INSTANTIATE_TEST_SUITE_P(
    Operations, NoReply,
    testing::Values(NoReplyCase{"Register", [] { (void)Register("a", "", "go", 10); }, kBang},
                    NoReplyCase{"Edit", [] { platform::EditFunction("a", "", 10); }, kBang},
                    NoReplyCase{"Capabilities", [] { platform::EditCapabilities(kId, {}); }, kBang},
                    NoReplyCase{"Image", [] { platform::RegisterImage("t", {"amd64"}); }, kBang},
                    NoReplyCase{"List", [] { platform::ListFunctions(); }, kBang},
                    NoReplyCase{"Get", [] { (void)platform::GetFunction(kId); }, kFail},
                    NoReplyCase{"Sync", [] { (void)platform::SyncFunction(kId); }, kFail},
                    NoReplyCase{"Delete", [] { platform::DeleteFunction(kId); }, kFail},
                    NoReplyCase{"Exists", [] { platform::FunctionExists(kId); }, kFail}),
    [](const testing::TestParamInfo<NoReplyCase>& info) { return info.param.name; });

}  // namespace
