#pragma once
// The Docker engine this server runs functions in: found as the docker command finds it (its
// current context, so DOCKER_HOST and DOCKER_CONTEXT count), and spoken to through the Engine
// API. Only the few calls the function runner needs.
#include <atomic>
#include <optional>
#include <string>

namespace local::docker_engine {

struct Engine {
    std::string host;        // as the context names it: unix:///path or tcp://host:port
    std::string socketPath;  // unix sockets
    std::string baseUrl;     // http://localhost for a socket, http://host:port for tcp
    const std::atomic<bool>* abort = nullptr;
};

// The engine of the docker command's current context when it answers its ping; otherwise
// nullopt, with the reason in `why`.
std::optional<Engine> Find(std::string& why);

struct ContainerSpec {
    std::string name;
    std::string image;
    std::string label;  // value of the io.vexa.local label, to tell this server's containers
    long timeoutSeconds = 10;
    long cpuCount = 1;
    long memoryMb = 256;
};

struct Container {
    std::string id;
    int port = 0;  // host port on 127.0.0.1 that reaches the function's 8080
};

// Each returns the empty text on success, else what went wrong.
// `registryAuth`: the X-Registry-Auth value the engine signs in to the registry with (empty: none).
std::string Pull(const Engine& engine, const std::string& image, const std::string& registryAuth);
std::string Run(const Engine& engine, const ContainerSpec& spec, Container& out);
std::string Remove(const Engine& engine, const std::string& containerId);
std::string RemoveImage(const Engine& engine, const std::string& image);
bool IsRunning(const Engine& engine, const std::string& containerId);
bool HasImage(const Engine& engine, const std::string& image);

}  // namespace local::docker_engine
