/*
 * Asks the docker command which engine its current context uses, turns that endpoint into a socket
 * path or an HTTP base address, and keeps it once the engine answers a ping. The resulting Engine
 * is handed back by the caller to the other functions, which send their Engine API requests
 * through one helper and judge success by the status codes they expect. Failures come back as
 * short printable text, with the empty text for success. The identifier Run fills in is what
 * Remove and IsRunning later take.
 */
#include "runtime/docker_engine.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "runtime/outbound.h"

// Handed to the docker child, so that the variables which choose its context and its PATH are the
// ones this server was started with.
extern char** environ;

namespace local::docker_engine {
namespace {

using nlohmann::json;

constexpr long kQuickMs = 15000;
constexpr long kPullMs = 600000;

// What `docker context list` names as the current endpoint, or nullopt when docker cannot say.
std::optional<std::string> CurrentContextHost(std::string& why) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child except for the copy that dup2 makes on
    // its standard output, since duplicated descriptors lose the flag.
    if (pipe2(out, O_CLOEXEC) != 0) {
        why = "cannot make a pipe";
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::array<const char*, 6> argv{"docker",
                                    "context",
                                    "list",
                                    "--format",
                                    "{{if eq .Current true}}{{.DockerEndpoint}}{{end}}",
                                    nullptr};
    pid_t pid = 0;
    // posix_spawnp gives back an error number instead of setting errno. When it is not 0 there is
    // no child, so the code below neither reads nor waits.
    int spawned = posix_spawnp(&pid, "docker", &actions, nullptr,
                               const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write end before reading: as long as it is open, read would not
    // report end of file and the loop would hang.
    close(out[1]);
    std::string text;
    if (spawned == 0) {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(out[0], buffer, sizeof buffer)) != 0) {
            if (n < 0 && errno == EINTR) continue;
            // The size is tested before the append, so the text can pass 65536 by at most one
            // 4096-byte buffer.
            if (n < 0 || text.size() > 65536) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Closed before the wait, because after an early break the child may still be writing; with no
    // reader its write fails instead of blocking, and waitpid can return.
    close(out[0]);
    int status = 0;
    if (spawned != 0) {
        why = "the docker command cannot be run";
        return std::nullopt;
    }
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = "docker context list failed";
        return std::nullopt;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

bool ParseHost(const std::string& host, Engine& engine) {
    engine.host = host;
    if (host.starts_with("unix://") && host.size() > 7) {
        engine.socketPath = host.substr(7);
        engine.baseUrl = "http://localhost";
        return true;
    }
    if (host.starts_with("tcp://") && host.size() > 6 &&
        host.find_first_of("/?# \t\r\n", 6) == std::string::npos) {
        engine.baseUrl = "http://" + host.substr(6);
        return true;
    }
    return false;
}

// Builds one API exchange on top of outbound::Send. The engine's abort flag travels with the
// request, so a call made with a null flag runs until it is answered, fails or times out. A body
// is sent for POST alone; `body` is ignored for other methods.
outbound::Reply Call(const Engine& engine, const std::string& method, const std::string& path,
                     const std::string& body = {}, long timeoutMs = kQuickMs,
                     const std::string& extraHeader = {}) {
    outbound::Request request;
    request.method = method;
    request.url = engine.baseUrl + path;
    request.unixSocket = engine.socketPath;
    request.timeoutMs = timeoutMs;
    request.abort = engine.abort;
    request.maxBody = 32u << 20;
    if (!extraHeader.empty()) request.headers.push_back(extraHeader);
    if (method == "POST") {
        request.sendBody = true;
        request.body = body;
        request.headers.push_back("Content-Type: application/json");
    }
    return outbound::Send(request);
}

// The engine's own words for a failed call, kept short and printable.
std::string Reason(const outbound::Reply& reply) {
    if (reply.outcome != outbound::Outcome::Answered)
        return "the engine did not answer: " + reply.error;
    std::string message = "status " + std::to_string(reply.status);
    // Parsing without exceptions yields a discarded value for bad JSON, which is not an object, so
    // the bare status text stands in for the message.
    auto body = json::parse(reply.body, nullptr, false);
    if (body.is_object() && body.contains("message") && body["message"].is_string()) {
        message = body["message"].get<std::string>();
    }
    if (message.size() > 300) message.resize(300);
    for (auto& c : message) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    return message;
}

// A value deep in an engine reply, or the fallback when it is missing or of another type.
template <typename T>
T Lookup(const json& value, const char* pointer, T fallback) {
    try {
        // Two kinds of miss end in the fallback: value() supplies it when the path is absent, and
        // the catch does so when a value of another type is found. Unparsable replies are not
        // objects and take the fallback too.
        return value.is_object() ? value.value(json::json_pointer(pointer), fallback) : fallback;
    } catch (const json::exception&) {
        return fallback;
    }
}

json CreateBody(const ContainerSpec& spec) {
    const std::string timeout = std::to_string(spec.timeoutSeconds);
    // The empty HostPort lets the engine choose a free port, which PublishedPort reads back later.
    // The engine wants memory in bytes, so 256 becomes 268435456, and the CPU set is an inclusive
    // range, so 4 CPUs become "0-3" and 1 becomes "0-0". cpuCount must be at least 1.
    return {{"Image", spec.image},
            {"Env", {"write_timeout=" + timeout, "exec_timeout=" + timeout}},
            {"ExposedPorts", {{"8080/tcp", json::object()}}},
            {"Labels", {{"io.vexa.local", spec.label}}},
            {"HostConfig",
             {{"PortBindings", {{"8080/tcp", {{{"HostIp", "127.0.0.1"}, {"HostPort", ""}}}}}},
              {"Memory", spec.memoryMb * 1048576},
              {"CpusetCpus", "0-" + std::to_string(spec.cpuCount - 1)}}}};
}

// The host port published for 8080/tcp, or 0.
int PublishedPort(const json& info) {
    // In a JSON pointer "~1" stands for a slash inside a key, so this reaches the key "8080/tcp".
    const auto ports = Lookup(info, "/NetworkSettings/Ports/8080~1tcp", json());
    if (!ports.is_array()) return 0;
    for (const auto& binding : ports) {
        if (Lookup<std::string>(binding, "/HostIp", "") != "127.0.0.1") continue;
        const auto port = Lookup<std::string>(binding, "/HostPort", "");
        // At most five digits get through, which keeps std::stoi from throwing; "70000" passes
        // here and is dropped by the range test below.
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const int number = std::stoi(port);
        if (number > 0 && number < 65536) return number;
    }
    return 0;
}

}  // namespace

std::optional<Engine> Find(std::string& why) {
    auto host = CurrentContextHost(why);
    if (!host) return std::nullopt;
    Engine engine;
    if (!ParseHost(*host, engine)) {
        why = host->empty() ? "the docker context names no engine"
                            : "the docker context names an engine this server cannot reach";
        return std::nullopt;
    }
    // A shorter limit than the default, so that an engine that is down is reported within about
    // three seconds.
    auto ping = Call(engine, "GET", "/_ping", {}, 3000);
    if (ping.outcome != outbound::Outcome::Answered || ping.status != 200) {
        why = "no Docker engine answers at " + engine.host;
        return std::nullopt;
    }
    return engine;
}

std::string Pull(const Engine& engine, const std::string& image, const std::string& registryAuth) {
    const auto slash = image.rfind('/');
    const auto colon = image.rfind(':');
    // A colon before the last slash belongs to the registry's port: "localhost:5000/fn" has no
    // tag, while "localhost:5000/fn:v1" splits into "localhost:5000/fn" and "v1".
    if (colon == std::string::npos || (slash != std::string::npos && colon < slash)) {
        return "the image reference names no tag";
    }
    auto reply =
        Call(engine, "POST",
             "/images/create?fromImage=" + outbound::PercentEncode(image.substr(0, colon)) +
                 "&tag=" + outbound::PercentEncode(image.substr(colon + 1)),
             {}, kPullMs, registryAuth.empty() ? "" : "X-Registry-Auth: " + registryAuth);
    if (reply.outcome != outbound::Outcome::Answered || reply.status != 200) return Reason(reply);
    // The progress stream ends with an error object when the pull failed after it began.
    std::size_t start = 0;
    while (start < reply.body.size()) {
        auto end = reply.body.find('\n', start);
        if (end == std::string::npos) end = reply.body.size();
        auto line = json::parse(reply.body.substr(start, end - start), nullptr, false);
        if (line.is_object() && line.contains("error")) {
            // Wrapped as an ordinary error reply so that Reason shortens and cleans this text like
            // the others.
            outbound::Reply failed;
            failed.outcome = outbound::Outcome::Answered;
            failed.body =
                json{{"message", Lookup<std::string>(line, "/error", "the pull failed")}}.dump();
            return Reason(failed);
        }
        start = end + 1;
    }
    return HasImage(engine, image) ? "" : "the engine holds no image after the pull";
}

std::string Run(const Engine& engine, const ContainerSpec& spec, Container& out) {
    auto created =
        Call(engine, "POST", "/containers/create?name=" + outbound::PercentEncode(spec.name),
             CreateBody(spec).dump());
    if (created.outcome != outbound::Outcome::Answered || created.status != 201) {
        return Reason(created);
    }
    auto body = json::parse(created.body, nullptr, false);
    out.id = Lookup<std::string>(body, "/Id", "");
    // The identifier becomes part of later request paths, so nothing but lower-case hex digits is
    // accepted.
    if (out.id.empty() || out.id.find_first_not_of("0123456789abcdef") != std::string::npos) {
        return "the engine gave no container identifier";
    }
    auto started = Call(engine, "POST", "/containers/" + out.id + "/start");
    std::string error;
    // 304 means the container was already running, which serves the caller as well as 204.
    if (started.outcome != outbound::Outcome::Answered ||
        (started.status != 204 && started.status != 304)) {
        error = Reason(started);
    } else {
        auto inspected = Call(engine, "GET", "/containers/" + out.id + "/json");
        out.port = inspected.status == 200
                       ? PublishedPort(json::parse(inspected.body, nullptr, false))
                       : 0;
        if (out.port == 0) error = "the engine published no port for the function";
    }
    // From creation on, a failed step must not leave the container behind. The caller gets the
    // first error, not the outcome of this removal.
    if (!error.empty()) Remove(engine, out.id);
    return error;
}

std::string Remove(const Engine& engine, const std::string& containerId) {
    auto reply = Call(engine, "DELETE", "/containers/" + containerId + "?force=1&v=1");
    // A container that is already gone counts as removed, so repeating a removal does no harm. The
    // force flag lets a running container be removed without a separate stop.
    if (reply.outcome == outbound::Outcome::Answered &&
        (reply.status == 204 || reply.status == 404)) {
        return "";
    }
    return Reason(reply);
}

std::string RemoveImage(const Engine& engine, const std::string& image) {
    auto reply = Call(engine, "DELETE", "/images/" + image + "?force=1");
    if (reply.outcome == outbound::Outcome::Answered &&
        (reply.status == 200 || reply.status == 404)) {
        return "";
    }
    return Reason(reply);
}

bool IsRunning(const Engine& engine, const std::string& containerId) {
    auto reply = Call(engine, "GET", "/containers/" + containerId + "/json");
    // No answer from the engine also reads as not running, so callers may treat a container as
    // ended when the engine was merely out of reach or the call was aborted.
    if (reply.outcome != outbound::Outcome::Answered || reply.status != 200) return false;
    auto info = json::parse(reply.body, nullptr, false);
    return Lookup(info, "/State/Running", false);
}

bool HasImage(const Engine& engine, const std::string& image) {
    auto reply = Call(engine, "GET", "/images/" + image + "/json");
    return reply.outcome == outbound::Outcome::Answered && reply.status == 200;
}

}  // namespace local::docker_engine
