#include "config/global_config.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "config/file_io.h"
#include "config/record_fields.h"
#include "config/seal.h"
#include "console/exit.h"
#include "console/output.h"
#include "settings/settings.h"

namespace config {
namespace {

constexpr mode_t kFileMode = 0600;

std::string Passphrase() {
    return settings::Get(settings::Key::GlobalPassphrase);
}

// The text the file was last read with or written with by this process: a save that would write
// the same text again is skipped, sparing the disk two syncs.
struct FileState {
    std::string path;
    std::string text;
};
FileState& Known() {
    static FileState state;
    return state;
}

bool StillHolds(const std::string& path, const std::string& text) {
    struct stat status;
    return Known().path == path && Known().text == text && stat(path.c_str(), &status) == 0;
}

// Registry from Server when it is empty; true when it changed.
bool FillRegistry(GlobalConfig& c) {
    if (!c.Registry.empty()) return false;
    const std::string host = HostOf(c.Server);
    if (host.empty()) return false;  // nothing sensible to store; the next start tries again
    c.Registry = host;
    return true;
}

bool Write(const GlobalConfig& c, Durability durability = Durability::Kept) {
    std::string yaml_text = EncodeGlobal(c);
    const std::string path = GlobalConfigPath();
    if (StillHolds(path, yaml_text)) return true;
    const auto sealed = EncryptData(yaml_text, Passphrase());
    if (!sealed || !ReplaceFile(path, *sealed, kFileMode, durability)) return false;
    Known() = {path, std::move(yaml_text)};
    return true;
}

// The record's fields in file order, each with its section and key: the one list its writer and
// both readers walk. `c` is the record, const for the writer.
struct GlobalFields {
    template <class Record, class Visit>
    void operator()(Record& c, Visit&& visit) const {
        visit("user", "id", c.User.ID);
        visit("user", "apiKey", c.User.APIKey);
        visit("user", "email", c.User.Email);
        visit("access_token", "token", c.AccessToken.Token);
        visit("access_token", "expiry", c.AccessToken.Expiry);
        visit("", "emulator", c.Emulator);
        visit("", "server", c.Server);
        visit("", "registry", c.Registry);
        visit("", "version", c.Version);
        visit("", "tty", c.Tty);
    }
};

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
    return fields::Encode(c, GlobalFields{});
}

bool DecodeGlobalPlain(std::string_view text, GlobalConfig& record) {
    return fields::ReadPlain(text, record, GlobalFields{});
}

void DecodeGlobal(const std::string& text, GlobalConfig& record) {
    if (DecodeGlobalPlain(text, record)) return;
    DecodeGlobalYaml(text, record);
}

void DecodeGlobalYaml(const std::string& text, GlobalConfig& record) {
    fields::ReadYaml(text, record, GlobalFields{});
}

void GlobalConfig::Load() {
    const std::string path = GlobalConfigPath();
    RemoveAbandonedTemporaries(path);
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        Server = settings::Get(settings::Key::ApiUrl);
        // A new file is written once, already repaired, and needs no reading back. It holds
        // nothing but what this start would make again, so losing it to a crash costs nothing.
        FillRegistry(*this);
        if (Write(*this, Durability::Remade)) return;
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
        Known() = {path, *plain};
    } catch (const yaml::Error&) {
        console::Println("📝 Unable to read content of configuration file");
        Remove();
    }
    FixProblems();
}

bool GlobalConfig::Save() const {
    return Write(*this);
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
    if (FillRegistry(*this)) Save();
}

}  // namespace config
