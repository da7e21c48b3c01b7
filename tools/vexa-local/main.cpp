// vexa-local: serves the platform's REST API, a node agent and the test control API until it is
// told to stop by SIGINT or SIGTERM.
#include <csignal>
#include <iostream>
#include <memory>
#include <optional>

#include "agent.h"
#include "api.h"
#include "chat.h"
#include "control.h"
#include "http_server.h"
#include "ids.h"
#include "options.h"
#include "registry.h"
#include "store.h"

namespace {

using namespace local;

// Makes sure there is an account to sign in with and returns the API key to show.
std::string SeedAccount(store::State& state, const std::string& wantedKey) {
    if (state.users.empty()) store::AddUser(state, "developer@vexa.local");
    const auto& first = state.users.front();
    if (!wantedKey.empty()) {
        store::AddApiKey(state, wantedKey, first.id);
        return wantedKey;
    }
    for (const auto& key : state.apiKeys) {
        if (key.userId == first.id) return key.key;
    }
    auto key = ids::NewUuid();
    store::AddApiKey(state, key, first.id);
    return key;
}

std::string UrlOf(const std::string& host, int port) {
    bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = options::Parse(argc, argv);
    if (!parsed.error.empty()) {
        std::cerr << "vexa-local: " << parsed.error << "\nTry 'vexa-local --help'.\n";
        return 2;
    }
    const auto& o = parsed.options;
    if (o.help) {
        std::cout << options::HelpText();
        return 0;
    }

    // Only the main thread takes the stop signals: block them before any thread starts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    store::Store store;
    store.dataFile = o.dataFile;
    std::string apiKey;
    try {
        store::Load(store);
        apiKey = SeedAccount(store.state, o.apiKey);
        store::Save(store);
    } catch (const std::exception& error) {
        std::cerr << "vexa-local: " << error.what() << "\n";
        return 1;
    }

    control::Control control;
    api::Settings settings{o.tokenLifetimeSeconds, o.resultAfter, o.registry};

    auto serveApi = [&](http::Request& request) {
        if (control::IsControlPath(request.path)) return control::Handle(control, store, request);
        control::Record(control, "api", request);
        if (auto scripted = control::TakeScripted(control, request)) return *scripted;
        if (auto image = registry::Handle(store, o.registry, request)) return *image;
        if (auto analysis = chat::Handle(o.aiToken, request)) return *analysis;
        return api::Handle(store, settings, request);
    };
    auto serveAgent = [&](http::Request& request) {
        control::Record(control, "agent", request);
        if (auto scripted = control::TakeScripted(control, request)) return *scripted;
        return agent::Handle(store, request);
    };

    std::unique_ptr<http::Server> apiServer;
    std::unique_ptr<http::Server> agentServer;
    try {
        apiServer = std::make_unique<http::Server>(o.host, o.port, serveApi);
        if (!o.agentAddress.empty()) {
            agentServer = std::make_unique<http::Server>(o.agentAddress, agent::kPort, serveAgent);
        }
    } catch (const std::exception& error) {
        std::cerr << "vexa-local: " << error.what() << "\n";
        return 1;
    }
    apiServer->Start();
    if (agentServer) agentServer->Start();

    std::cout << "vexa-local API key: " << apiKey << "\n";
    if (!o.dataFile.empty()) std::cout << "vexa-local data file: " << o.dataFile << "\n";
    if (agentServer) {
        std::cout << "vexa-local node agent on " << UrlOf(o.agentAddress, agent::kPort) << "\n";
    }
    std::cout << "vexa-local listening on " << UrlOf(o.host, apiServer->Port()) << std::endl;

    int received = 0;
    while (sigwait(&stopSignals, &received) != 0) {
    }
    if (agentServer) agentServer->Stop();
    apiServer->Stop();
    std::cerr << "vexa-local stopped\n";
    return 0;
}
