// vexa-local: serves the platform's REST API, a node agent and the test control API until it is
// told to stop by SIGINT or SIGTERM.
#include <malloc.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "api/router.h"
#include "http/loopback.h"
#include "http/replies.h"
#include "http/server.h"
#include "options.h"
#include "runtime/runner.h"
#include "services/agent.h"
#include "services/chat.h"
#include "services/control.h"
#include "services/registry.h"
#include "store/ids.h"
#include "store/journal.h"
#include "store/records.h"
#include "store/state.h"

namespace {

using namespace local;

// What the request handlers of both servers share.
struct Services {
    // After store::Open, `store.file` points at the DataFile that Run holds as a local, so that
    // object must stay put for as long as a handler or a runner hook can reach the store.
    store::Store store;
    control::Control control;
    api::Settings settings;
    std::string aiToken;  // bearer token of the build-analysis stand-in
    // Both flags are set by Configure before any server starts and only read after that, which is
    // why the connection threads look at them without a lock.
    bool apiOnLoopback = false;
    bool agentOnLoopback = false;
};

// Makes sure there is an account to sign in with and returns the API key to show.
std::string SeedAccount(store::State& state, store::Changes& changes,
                        const std::string& wantedKey) {
    // AddUser changes only the state in memory; Put adds the record to `changes`, which is what
    // Commit writes. Without it the account would be gone after a restart with --data.
    if (state.users.empty()) store::Put(changes, store::AddUser(state, "developer@vexa.local"));
    const auto& first = state.users.front();
    auto key = wantedKey;
    // With no --api-key, the first stored key of the first user is shown again, so restarts on the
    // same data file keep printing one key. A new UUID is made only when that user has none.
    if (key.empty()) {
        for (const auto& stored : state.apiKeys) {
            if (stored.userId == first.id) return stored.key;
        }
        key = ids::NewUuid();
    }
    // `back()` is the new key only if AddApiKey reports that it added one; otherwise nothing is
    // recorded and the key is just returned for the banner.
    if (store::AddApiKey(state, key, first.id)) store::Put(changes, state.apiKeys.back());
    return key;
}

// A shorter --task-history than the last run's forgets the oldest finished tasks now.
void PruneHistory(store::State& state, store::Changes& changes, std::size_t keep) {
    // The function ids are copied first so that RemoveTask never runs while this map is being
    // iterated: erasing an entry under a range-for would invalidate its iterator.
    std::vector<std::string> functions;
    for (const auto& [functionId, finished] : state.tasks.finished) functions.push_back(functionId);
    for (const auto& functionId : functions) {
        for (const auto& id : store::FinishedBeyond(state, functionId, keep)) {
            store::RemoveTask(state, id);
            store::Remove(changes, store::Kind::Task, id);
        }
    }
}

// The control secret: read from the file, or made up for this run (and then printed).
std::optional<std::string> ReadSecret(const std::string& path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    // Line ends at the tail are dropped, so a file ending in LF or CRLF gives the bare secret.
    // Other trailing blanks stay and get the file refused below.
    auto secret = contents.str();
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
    // A file that cannot be opened is caught here. An empty one sets the fail bit of `contents`
    // and not of `file`, so it passes this test and fails the length check instead.
    if (!file) {
        error = "cannot read the control secret from " + path;
    } else if (secret.size() < 16 || secret.size() > 256 || !http::IsSafeFieldValue(secret) ||
               secret.find_first_of(" \t") != std::string::npos) {
        // Lengths count after the line end is gone: 15 characters and a newline make 16 bytes on
        // disk but are still too short.
        error = path + " must hold one line of 16 to 256 characters without blanks";
    } else {
        return secret;
    }
    return std::nullopt;
}

// The registry credentials: one line "user:password" (a password may hold blanks).
std::optional<std::string> ReadCredentials(const std::string& path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    auto text = contents.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const auto colon = text.find(':');
    if (!file) {
        error = "cannot read the registry credentials from " + path;
    } else if (colon == std::string::npos || colon == 0 || text.size() > 1024 ||
               !http::IsSafeFieldValue(text)) {
        error = path + " must hold one line \"user:password\"";
    } else {
        return text;
    }
    return std::nullopt;
}

// Says what a registry answering clients past the gate would mean.
void WarnAboutRegistry(const registry::Backend& backend) {
    if (backend.url.empty()) return;
    const auto access = registry::AnonymousAccess(backend.url);
    if (access == registry::Access::Open) {
        std::cerr << "vexa-local: warning: the registry at " << backend.url
                  << " answers without credentials: anyone on this machine can read and change "
                     "every account's images past the gate; give it credentials that only "
                     "vexa-local holds (--registry-credentials)\n";
    } else if (access == registry::Access::Closed && backend.credentials.empty()) {
        std::cerr << "vexa-local: warning: the registry at " << backend.url
                  << " asks for credentials: give them with --registry-credentials\n";
    }
}

http::Response ServeApi(Services& services, http::Request& request) {
    if (services.control.enabled && control::IsControlPath(request.path)) {
        return control::Handle(services.control, services.store, request);
    }
    if (services.apiOnLoopback &&
        !loopback::HasLoopbackHost(request, loopback::MissingHost::Allow)) {
        return replies::Error(403, "FORBIDDEN", "this server answers only to a loopback Host");
    }
    control::Record(services.control, "api", request);
    if (auto scripted = control::TakeScripted(services.control, request)) {
        return std::move(*scripted);
    }
    if (auto image = registry::Handle(services.store, services.settings.registry, request)) {
        return std::move(*image);
    }
    if (auto analysis = chat::Handle(services.aiToken, request)) return std::move(*analysis);
    return api::Handle(services.store, services.settings, request);
}

http::Response ServeAgent(Services& services, http::Request& request) {
    if (services.agentOnLoopback &&
        !loopback::HasLoopbackHost(request, loopback::MissingHost::Allow)) {
        return replies::Text(403, "this agent answers only to a loopback Host\n");
    }
    control::Record(services.control, "agent", request);
    if (auto scripted = control::TakeScripted(services.control, request)) {
        return std::move(*scripted);
    }
    return agent::Handle(services.store, request);
}

// MiB to bytes: 1024 << 20 is 1073741824. The cast comes before the shift, and the largest budget
// options::Parse accepts, 1048576 MiB, gives 2^40, which needs a 64-bit size_t.
std::size_t BudgetBytes(const options::Options& o) {
    return static_cast<std::size_t>(o.memoryBudgetMib) << 20;
}

std::string UrlOf(std::string_view scheme, const std::string& host, int port) {
    bool v6 = host.find(':') != std::string::npos;
    return std::string(scheme) + "://" + (v6 ? "[" + host + "]" : host) + ":" +
           std::to_string(port);
}

// Makes the folders of `path` that are missing, for this user alone: the state holds API keys.
void MakeFolders(const std::filesystem::path& path) {
    std::filesystem::path made;
    for (const auto& part : path) {
        made /= part;
        if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::runtime_error("cannot make the folder " + made.string() + ": " +
                                     std::strerror(errno));
        }
    }
}

// The data file to use: --data's, the default one (its folder made), or empty with --memory.
std::string DataFileOf(const options::Options& o) {
    if (o.memory || !o.dataFile.empty()) return o.dataFile;
    std::string error;
    auto path = options::DefaultDataFile(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"), error);
    if (path.empty()) throw std::runtime_error(error);
    MakeFolders(std::filesystem::path(path).parent_path());
    return path;
}

// Loads the data file and the seeded account; the API key to show, or nullopt after reporting.
std::optional<std::string> PrepareStore(Services& services, store::DataFile& file,
                                        const std::string& dataFile, const options::Options& o) {
    try {
        if (!dataFile.empty()) store::Open(services.store, file, dataFile);
        store::Changes changes;
        auto apiKey = SeedAccount(services.store.state, changes, o.apiKey);
        PruneHistory(services.store.state, changes, services.settings.taskHistory);
        store::Commit(services.store, changes);
        return apiKey;
    } catch (const std::exception& error) {
        std::cerr << "vexa-local: " << error.what() << "\n";
        return std::nullopt;
    }
}

// sigwait needs the signals blocked, which Run does first. One that arrives during startup stays
// pending and ends this wait at once. Which signal came makes no difference, so `received` is not
// used.
void WaitForStopSignal(const sigset_t& stopSignals) {
    int received = 0;
    while (sigwait(&stopSignals, &received) != 0) {
    }
}

// Settings, Host checks and the control secret; false after reporting a secret it cannot use.
bool Configure(Services& services, const options::Options& o) {
    services.settings = {o.tokenLifetimeSeconds,
                         o.resultAfter,
                         static_cast<std::size_t>(o.taskHistory),
                         {o.registry, {}},
                         BudgetBytes(o) - BudgetBytes(o) / 4};
    if (!o.registryCredentials.empty()) {
        std::string error;
        auto credentials = ReadCredentials(o.registryCredentials, error);
        if (!credentials) {
            std::cerr << "vexa-local: " << error << "\n";
            return false;
        }
        services.settings.registry.credentials = *credentials;
    }
    services.aiToken = o.aiToken;
    services.apiOnLoopback = loopback::IsLoopbackAddress(o.host);
    services.agentOnLoopback = loopback::IsLoopbackAddress(o.agentAddress);
    services.control.enabled = o.control;
    if (o.controlSecretFile.empty()) {
        if (o.control) services.control.secret = ids::NewAccessToken();
        return true;
    }
    std::string error;
    auto secret = ReadSecret(o.controlSecretFile, error);
    if (!secret) {
        std::cerr << "vexa-local: " << error << "\n";
        return false;
    }
    services.control.secret = *secret;
    return true;
}

using RunnerPtr = std::unique_ptr<runtime::Runner, void (*)(runtime::Runner*)>;

// The function runner when there is an engine to run functions in and a registry to pull their
// images from; otherwise none, and `note` says why.
RunnerPtr StartRunner(Services& services, const options::Options& o, std::string& note) {
    RunnerPtr none(nullptr, [](runtime::Runner*) {});
    std::string why;
    std::optional<docker_engine::Engine> engine;
    if (o.noEngine) {
        why = "--no-engine was given";
    } else if (o.registry.empty()) {
        why = "no --registry to pull images from";
    } else {
        engine = docker_engine::Find(why);
    }
    if (!engine) {
        note = "vexa-local runs no functions (" + why + "): tasks get made-up results";
        return none;
    }
    note = "vexa-local runs functions in the Docker engine at " + engine->host;
    runtime::Hooks hooks{[&services](const std::string& id, std::int64_t at) {
                             api::TaskStarted(services.store, id, at);
                         },
                         [&services](const runtime::TaskOutcome& outcome) {
                             api::TaskFinished(services.store, services.settings, outcome);
                         },
                         [&services](const runtime::BuildOutcome& outcome) {
                             api::BuildFinished(services.store, outcome);
                         }};
    auto runner = runtime::Start(
        *engine, o.registry, registry::EngineAuth(services.settings.registry), std::move(hooks));
    services.settings.runner = runner.get();
    api::FailUnfinished(services.store, services.settings);
    return runner;
}

void PrintBanner(const Services& services, const options::Options& o, const std::string& apiKey,
                 const std::string& dataFile, int apiPort) {
    std::cout << "vexa-local API key: " << apiKey << "\n";
    if (o.control && o.controlSecretFile.empty()) {
        std::cout << "vexa-local control secret: " << services.control.secret << "\n";
    }
    if (dataFile.empty()) {
        std::cout << "vexa-local keeps its state in memory only (--memory): it is gone once it "
                     "stops\n";
    } else {
        std::cout << "vexa-local data file: " << dataFile << "\n";
    }
    if (!o.agentAddress.empty()) {
        std::cout << "vexa-local node agent on " << UrlOf("http", o.agentAddress, agent::kPort)
                  << "\n";
    }
    std::cout << "vexa-local listening on "
              << UrlOf(o.tlsCertificate.empty() ? "http" : "https", o.host, apiPort) << std::endl;
}

int Run(const options::Options& o) {
    // Bodies and replies of megabytes come and go on many threads. glibc raises its threshold
    // for mapping a block on its own once the first such block is freed, and then keeps freed
    // bodies in per-thread arenas, resident and outside every budget: held at glibc's starting
    // value, each large block is mapped alone and given back to the system when freed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // Only the main thread takes the stop signals: block them before any thread starts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Services services;
    if (!Configure(services, o)) return 1;
    store::DataFile file;
    std::string dataFile;
    try {
        dataFile = DataFileOf(o);
    } catch (const std::exception& error) {
        std::cerr << "vexa-local: " << error.what() << "\n";
        return 1;
    }
    auto apiKey = PrepareStore(services, file, dataFile, o);
    if (!apiKey) return 1;
    WarnAboutRegistry(services.settings.registry);
    std::string runnerNote;
    auto runner = StartRunner(services, o, runnerNote);

    std::unique_ptr<http::Server> apiServer;
    std::unique_ptr<http::Server> agentServer;
    try {
        http::Limits limits;
        limits.maxBodyBytesInFlight = BudgetBytes(o) / 4;
        // Layers are uploaded through the registry gate, in one body each.
        limits.maxBodyBytesOf = [usual = limits.maxBodyBytes,
                                 inFlight = limits.maxBodyBytesInFlight](const http::Request& r) {
            return registry::MaxBodyBytes(r, usual, inFlight);
        };
        std::shared_ptr<const http::tls::Credentials> tls;
        if (!o.tlsCertificate.empty()) {
            tls = std::make_shared<const http::tls::Credentials>(o.tlsCertificate, o.tlsKey);
        }
        apiServer = std::make_unique<http::Server>(
            o.host, o.port, [&](http::Request& r) { return ServeApi(services, r); }, limits,
            std::move(tls));
        if (!o.agentAddress.empty()) {
            agentServer = std::make_unique<http::Server>(
                o.agentAddress, agent::kPort,
                [&](http::Request& r) { return ServeAgent(services, r); });
        }
    } catch (const std::exception& error) {
        std::cerr << "vexa-local: " << error.what() << "\n";
        runner.reset();
        store::Close(file);
        return 1;
    }
    std::cout << runnerNote << "\n";
    apiServer->Start();
    if (agentServer) agentServer->Start();
    PrintBanner(services, o, *apiKey, dataFile, apiServer->Port());

    WaitForStopSignal(stopSignals);
    // Both stop taking clients at once, then each finishes what it has under way.
    if (agentServer) agentServer->BeginStop();
    apiServer->BeginStop();
    // Tasks under way end now, which also answers callers waiting for them; every container
    // goes before the servers finish.
    if (runner) runtime::Stop(*runner);
    if (agentServer) agentServer->Stop();
    apiServer->Stop();
    store::Close(file);
    std::cerr << "vexa-local stopped\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = options::Parse(argc, argv);
    // Checked before help, so "--help --bogus" reports the unknown option and exits with 2, the
    // status for a wrong command line.
    if (!parsed.error.empty()) {
        std::cerr << "vexa-local: " << parsed.error << "\nTry 'vexa-local --help'.\n";
        return 2;
    }
    if (parsed.options.help) {
        std::cout << options::kHelpText;
        return 0;
    }
    return Run(parsed.options);
}
