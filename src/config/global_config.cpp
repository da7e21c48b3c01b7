#include "config/global_config.h"

#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <filesystem>

#include "config/file_io.h"
#include "config/seal.h"
#include "config/yaml_fields.h"
#include "console/exit.h"
#include "console/output.h"
#include "settings/settings.h"

namespace config {
namespace {

constexpr mode_t kFileMode = 0600;

std::string Passphrase() {
    return settings::Get(settings::Key::GlobalPassphrase);
}

}  // namespace

GlobalConfig& Global() {
    static GlobalConfig config;
    return config;
}

std::string GlobalConfigPath() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return ".vxconf";
    std::string path = home;
    if (path.back() != '/') path += '/';
    return path + ".vxconf";
}

std::string HostOf(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return "";
    std::string rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    const size_t at = rest.rfind('@');
    if (at != std::string::npos) rest = rest.substr(at + 1);
    return rest;
}

std::string EncodeGlobal(const GlobalConfig& c) {
    YAML::Emitter out;
    yaml::StartDocument(out);
    out << YAML::BeginMap;
    out << YAML::Key << "user" << YAML::Value << YAML::BeginMap;
    out << YAML::Key << "id" << YAML::Value << c.User.ID;
    out << YAML::Key << "apiKey" << YAML::Value << c.User.APIKey;
    out << YAML::Key << "email" << YAML::Value << c.User.Email;
    out << YAML::EndMap;
    out << YAML::Key << "access_token" << YAML::Value << YAML::BeginMap;
    out << YAML::Key << "token" << YAML::Value << c.AccessToken.Token;
    out << YAML::Key << "expiry" << YAML::Value << FormatRfc3339(c.AccessToken.Expiry);
    out << YAML::EndMap;
    out << YAML::Key << "emulator" << YAML::Value << c.Emulator;
    out << YAML::Key << "server" << YAML::Value << c.Server;
    out << YAML::Key << "registry" << YAML::Value << c.Registry;
    out << YAML::Key << "version" << YAML::Value << c.Version;
    out << YAML::Key << "tty" << YAML::Value << c.Tty;
    out << YAML::EndMap;
    return std::string(out.c_str()) + "\n";
}

void DecodeGlobal(const std::string& text, GlobalConfig& record) {
    const YAML::Node doc = yaml::ParseDocument(text);
    const YAML::Node user = yaml::Mapping(doc, "user");
    yaml::Read(user, "id", record.User.ID);
    yaml::Read(user, "apiKey", record.User.APIKey);
    yaml::Read(user, "email", record.User.Email);
    const YAML::Node token = yaml::Mapping(doc, "access_token");
    yaml::Read(token, "token", record.AccessToken.Token);
    yaml::Read(token, "expiry", record.AccessToken.Expiry);
    yaml::Read(doc, "emulator", record.Emulator);
    yaml::Read(doc, "server", record.Server);
    yaml::Read(doc, "registry", record.Registry);
    yaml::Read(doc, "version", record.Version);
    yaml::Read(doc, "tty", record.Tty);
}

void GlobalConfig::Load() {
    const std::string path = GlobalConfigPath();
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        Server = settings::Get(settings::Key::ApiUrl);
        Save();
    }

    const auto sealed = ReadWholeFile(path);
    if (!sealed) {
        console::Println("📄 Failed to open configuration file :/");
        console::Println("🧐 Did you modify permissions?");
        console::Println("🔐 Read/write permissions required");
        console::PrintExitError("🚧 Check permissions and try again!");
    }

    const auto plain = DecryptData(*sealed, Passphrase());
    if (!plain) {
        console::Println("📝 Unable to read content of configuration file");
        Remove();
    }
    try {
        DecodeGlobal(*plain, *this);
    } catch (const YAML::Exception&) {
        console::Println("📝 Unable to read content of configuration file");
        Remove();
    }
    FixProblems();
}

bool GlobalConfig::Save() const {
    std::string yaml_text;
    try {
        yaml_text = EncodeGlobal(*this);
    } catch (const YAML::Exception&) {
        return false;
    }
    const auto sealed = EncryptData(yaml_text, Passphrase());
    if (!sealed) return false;
    return ReplaceFile(GlobalConfigPath(), *sealed, kFileMode);
}

void GlobalConfig::Remove() const {
    std::error_code ignored;
    std::filesystem::remove_all(GlobalConfigPath(), ignored);
    console::PrintExitError("🩺 Configuration removed due to invalid content");
}

bool GlobalConfig::SaveToken(const std::string& token, int64_t lifetime_seconds) {
    AccessToken.Token = token;
    AccessToken.Expiry = AddSeconds(Now(), lifetime_seconds);
    return Save();
}

bool GlobalConfig::SaveUserInfo(const std::string& id, const std::string& email) {
    User.ID = id;
    User.Email = email;
    return Save();
}

bool GlobalConfig::DeleteSession() {
    User.APIKey.clear();
    AccessToken.Token.clear();
    AccessToken.Expiry = Instant{};
    return Save();
}

void GlobalConfig::FixProblems() {
    if (!Registry.empty()) return;
    const std::string host = HostOf(Server);
    if (host.empty()) return;  // nothing sensible to store; the next start tries again
    Registry = host;
    Save();
}

}  // namespace config
