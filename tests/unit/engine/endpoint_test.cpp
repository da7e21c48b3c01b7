/*
 * Checks the pure parts of talking to the engine, with no engine running. Host addresses become a
 * socket path, a base URL and optional TLS files, or a reason for refusal. The other tests compare
 * the JSON and names built for requests, and the facts and messages read from replies, with exact
 * expected values.
 */
#include "engine/endpoint.h"

#include <gtest/gtest.h>

#include "engine/api.h"
#include "engine/client.h"
#include "engine/containers.h"

namespace {

TEST(ParseEndpoint, UnixSocketsAndTcpAddresses) {
    struct Case {
        std::string_view host;
        std::string socket, base;
    } cases[] = {
        {"unix:///var/run/docker.sock", "/var/run/docker.sock", "http://localhost"},
        {"tcp://127.0.0.1:2375", "", "http://127.0.0.1:2375"},
        {"tcp://engine.local", "", "http://engine.local:2375"},
        {"tcp://[::1]:2376/", "", "http://[::1]:2376"},
    };
    for (const Case& c : cases) {
        std::string reason;
        const auto endpoint = engine::ParseEndpoint(c.host, reason);
        ASSERT_TRUE(endpoint) << c.host << ": " << reason;
        EXPECT_EQ(endpoint->socket_path, c.socket);
        EXPECT_EQ(endpoint->base_url, c.base);
    }
}

TEST(ParseEndpoint, RefusesWhatCannotBecomeAClient) {
    // The last entry gives its length, 11, because a view built from the bare literal would end at
    // the NUL and become the acceptable path "/a". Each refusal must also fill in a reason.
    for (std::string_view host :
         {std::string_view(""), std::string_view("ssh://me@host"),
          std::string_view("npipe:////./pipe/x"), std::string_view("/var/run/docker.sock"),
          std::string_view("unix://"), std::string_view("tcp://"),
          std::string_view("tcp://user@host:1"), std::string_view("tcp://host:1/path?x"),
          std::string_view("tcp://ho st:1"), std::string_view("unix:///a\0b", 11)}) {
        std::string reason;
        EXPECT_FALSE(engine::ParseEndpoint(host, reason)) << host;
        EXPECT_FALSE(reason.empty()) << host;
    }
}

// With TLS files given, a tcp address turns to https and its default port becomes 2376 instead of
// 2375. A unix socket keeps plain http and its endpoint carries no TLS, even though files were
// passed.
TEST(ParseEndpoint, TlsTurnsTcpAddressesToHttpsAndLeavesSocketsAlone) {
    const net::ClientTls tls{"/c/ca.pem", "/c/cert.pem", "/c/key.pem"};
    struct Case {
        std::string_view host;
        std::string base;
        bool secure;
    } cases[] = {
        {"tcp://127.0.0.1:2376", "https://127.0.0.1:2376", true},
        {"tcp://engine.local", "https://engine.local:2376", true},
        {"tcp://[::1]", "https://[::1]:2376", true},
        {"unix:///run/docker.sock", "http://localhost", false},
    };
    for (const Case& c : cases) {
        std::string reason;
        const auto endpoint = engine::ParseEndpoint(c.host, reason, tls);
        ASSERT_TRUE(endpoint) << c.host << ": " << reason;
        EXPECT_EQ(endpoint->base_url, c.base);
        // This must stop the test on a mismatch, since the next check reads through the optional.
        ASSERT_EQ(endpoint->tls.has_value(), c.secure) << c.host;
        if (c.secure) {
            EXPECT_EQ(endpoint->tls->certificate_file, "/c/cert.pem");
        }
    }
}

TEST(ParseEndpoint, SshIsNamedAsUnsupported) {
    std::string reason;
    EXPECT_FALSE(engine::ParseEndpoint("ssh://me@build-box", reason));
    EXPECT_EQ(reason,
              "\"ssh://me@build-box\": engines reached over ssh:// are not supported; use a "
              "tcp:// or unix:// address (DOCKER_HOST)");
}

// Entries of the wrong shape, such as a number for a container or a text for its ports, are
// skipped without ending the search. A reply that is not a list publishes nothing.
TEST(PublishesPort, FindsThePortInAnyEntryOfAnyContainer) {
    const nlohmann::json list = nlohmann::json::parse(R"([
        {"Ports": [{"PrivatePort": 8080, "PublicPort": 9000}, {"PublicPort": 9001}]},
        7, {"Ports": "x"}, {"Ports": [3, {"PublicPort": "9002"}]}, {}
    ])");
    EXPECT_TRUE(engine::PublishesPort(list, 9000));
    EXPECT_TRUE(engine::PublishesPort(list, 9001));
    EXPECT_FALSE(engine::PublishesPort(list, 9002));  // a text is no port
    EXPECT_FALSE(engine::PublishesPort(list, 8080));  // the container's own port is not published
    EXPECT_FALSE(engine::PublishesPort(nlohmann::json::object(), 9000));
}

// The run's port is the host side only, bound to loopback, while the container side stays 8080.
// One timeout fills both variables, 256 MB becomes 256 * 1048576 = 268435456 bytes, and 4 CPUs
// become the range "0-3".
TEST(ContainerBody, CarriesTheRunSettingsFieldByField) {
    engine::RunSettings run;
    run.image = "0123456789ab";
    run.port = 9090;
    run.timeout = 30;
    run.cpu_count = 4;
    run.memory_mb = 256;
    const nlohmann::json body = engine::ContainerBody(run);
    EXPECT_EQ(body, nlohmann::json::parse(R"({
        "Image": "0123456789ab",
        "Env": ["write_timeout=30", "exec_timeout=30"],
        "ExposedPorts": {"8080/tcp": {}},
        "HostConfig": {
            "PortBindings": {"8080/tcp": [{"HostIp": "127.0.0.1", "HostPort": "9090"}]},
            "AutoRemove": true,
            "Memory": 268435456,
            "CpusetCpus": "0-3"
        }
    })"));
    // The range ends at the count less one, so a single CPU is still written as a range.
    run.cpu_count = 1;
    EXPECT_EQ(engine::ContainerBody(run)["HostConfig"]["CpusetCpus"], "0-0");
}

// An empty ID leaves its place empty between two dashes, so the other parts keep their positions.
TEST(ContainerName, JoinsIdNameAndLanguage) {
    EXPECT_EQ(engine::ContainerName("abc", "hello", "go"), "vx-abc-hello-go");
    EXPECT_EQ(engine::ContainerName("", "hello", "py"), "vx--hello-py");
}

// Each filter maps its values to true, as the engine's API accepts them. Values are escaped as
// JSON, so a quote inside one cannot end the text early.
TEST(FiltersJson, NamesEachValueAsAMember) {
    EXPECT_EQ(engine::api::FiltersJson({{"name", {"vx-"}}}), R"({"name":{"vx-":true}})");
    EXPECT_EQ(engine::api::FiltersJson({{"publish", {"8080"}}, {"reference", {"a\"b"}}}),
              R"({"publish":{"8080":true},"reference":{"a\"b":true}})");
}

}  // namespace

namespace {

// The message is trimmed, and an ESC byte is written out as the text \x1b so that it cannot steer
// the terminal. A body that is not JSON, or whose message is not a text, is shown itself.
TEST(ErrorMessage, TakesTheEnginesMessageAndKeepsTheTerminalSafe) {
    EXPECT_EQ(engine::ErrorMessage(R"({"message":"  No such image: x \n"})"), "No such image: x");
    EXPECT_EQ(engine::ErrorMessage("plain text\n"), "plain text");
    EXPECT_EQ(engine::ErrorMessage(R"({"message":"a\u001b[2Jb"})"), "a\\x1b[2Jb");
    EXPECT_EQ(engine::ErrorMessage(R"({"message":7})"), R"({"message":7})");
}

}  // namespace
