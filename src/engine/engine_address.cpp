#include "engine/engine_address.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "engine/run_command.h"

namespace engine {
namespace {

// The docker command's configuration and context files are small; anything far larger is not
// one of them and is not read whole.
constexpr std::streamsize kMaxFile = 1024 * 1024;

const char* NonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

bool IsFile(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

nlohmann::json ReadJsonFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nlohmann::json();
    std::string text;
    text.resize(static_cast<size_t>(kMaxFile) + 1);
    in.read(text.data(), kMaxFile + 1);
    const std::streamsize got = in.gcount();
    if (got > kMaxFile) return nlohmann::json();
    text.resize(static_cast<size_t>(got));
    return nlohmann::json::parse(text, nullptr, false);
}

// ca.pem, cert.pem and key.pem in `folder`, those that are there; nothing when none is.
std::optional<net::ClientTls> TlsFiles(const std::string& folder) {
    net::ClientTls tls;
    const auto take = [&](const char* name, std::string& into) {
        const std::string path = folder + "/" + name;
        if (IsFile(path)) into = path;
    };
    take("ca.pem", tls.authority_file);
    take("cert.pem", tls.certificate_file);
    take("key.pem", tls.key_file);
    if (tls.authority_file.empty() && tls.certificate_file.empty() && tls.key_file.empty()) {
        return std::nullopt;
    }
    return tls;
}

// TLS as DOCKER_TLS_VERIFY asks for it, from DOCKER_CERT_PATH or the configuration folder. The
// engine's certificate is verified even when no CA file is there (against the system's).
std::optional<net::ClientTls> TlsFromEnvironment() {
    if (NonEmptyEnv("DOCKER_TLS_VERIFY") == nullptr) return std::nullopt;
    const char* path = NonEmptyEnv("DOCKER_CERT_PATH");
    return TlsFiles(path != nullptr ? path : DockerConfigFolder()).value_or(net::ClientTls{});
}

}  // namespace

std::string DockerConfigFolder() {
    if (const char* folder = NonEmptyEnv("DOCKER_CONFIG")) return folder;
    const char* home = NonEmptyEnv("HOME");
    return std::string(home != nullptr ? home : "") + "/.docker";
}

std::string CurrentContextName(const std::string& config_folder) {
    if (const char* name = NonEmptyEnv("DOCKER_CONTEXT"))
        return name == std::string("default") ? "" : name;
    const nlohmann::json config = ReadJsonFile(config_folder + "/config.json");
    if (!config.is_object()) return "";
    const auto current = config.find("currentContext");
    if (current == config.end() || !current->is_string()) return "";
    const std::string& name = current->get_ref<const std::string&>();
    return name == "default" ? "" : name;
}

std::optional<net::ClientTls> ContextTls(const std::string& config_folder,
                                         const std::string& name) {
    // A context's folders are named after a digest of its name; its metadata says which name it
    // holds, so the folder is found by reading them rather than by recomputing the digest.
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path meta = fs::path(config_folder) / "contexts" / "meta";
    for (fs::directory_iterator it(meta, error), end; !error && it != end; it.increment(error)) {
        const nlohmann::json data = ReadJsonFile(it->path() / "meta.json");
        if (!data.is_object()) continue;
        const auto found = data.find("Name");
        if (found == data.end() || !found->is_string() || *found != name) continue;
        const fs::path folder =
            fs::path(config_folder) / "contexts" / "tls" / it->path().filename() / "docker";
        return TlsFiles(folder.string());
    }
    return std::nullopt;
}

EngineAddress FindEngine() {
    // Asking the docker command costs a process start and fails with some engines' own docker
    // command (Podman's answers the context query with an error): an address given outright is
    // taken as it is, as the docker command takes it.
    if (const char* host = NonEmptyEnv("DOCKER_HOST")) return {host, TlsFromEnvironment()};
    EngineAddress address{getHost(), std::nullopt};
    const std::string folder = DockerConfigFolder();
    const std::string name = CurrentContextName(folder);
    address.tls = name.empty() ? TlsFromEnvironment() : ContextTls(folder, name);
    return address;
}

}  // namespace engine
