#include "config/global_config.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "config/file_io.h"
#include "config/plain_record.h"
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
    using namespace plain;
    std::string out;
    out.reserve(512);
    AppendHeading(out, "user");
    AppendBlockField(out, "id", WrittenText(c.User.ID));
    AppendBlockField(out, "apiKey", WrittenText(c.User.APIKey));
    AppendBlockField(out, "email", WrittenText(c.User.Email));
    AppendHeading(out, "access_token");
    AppendBlockField(out, "token", WrittenText(c.AccessToken.Token));
    AppendBlockField(out, "expiry", WrittenText(FormatRfc3339(c.AccessToken.Expiry)));
    AppendField(out, "emulator", WrittenBoolean(c.Emulator));
    AppendField(out, "server", WrittenText(c.Server));
    AppendField(out, "registry", WrittenText(c.Registry));
    AppendField(out, "version", WrittenText(c.Version));
    AppendField(out, "tty", WrittenBoolean(c.Tty));
    return out;
}

// Which field each key of the file fills.
struct GlobalSlot {
    std::string_view section;
    std::string_view key;
    bool (*assign)(std::string_view value, GlobalConfig& record);
};

#define VX_SLOT(section, key, field)                                     \
    GlobalSlot {                                                         \
        section, key, [](std::string_view value, GlobalConfig& record) { \
            return plain::Assign(value, record.field);                   \
        }                                                                \
    }
const GlobalSlot kGlobalSlots[] = {
    VX_SLOT("user", "id", User.ID),
    VX_SLOT("user", "apiKey", User.APIKey),
    VX_SLOT("user", "email", User.Email),
    VX_SLOT("access_token", "token", AccessToken.Token),
    VX_SLOT("access_token", "expiry", AccessToken.Expiry),
    VX_SLOT("", "emulator", Emulator),
    VX_SLOT("", "server", Server),
    VX_SLOT("", "registry", Registry),
    VX_SLOT("", "version", Version),
    VX_SLOT("", "tty", Tty),
};
#undef VX_SLOT

bool DecodeGlobalPlain(std::string_view text, GlobalConfig& record) {
    const auto fields = plain::Read(text);
    if (!fields || !plain::Fits(*fields, {"user", "access_token"})) return false;
    GlobalConfig next = record;
    for (const plain::Field& field : *fields) {
        for (const GlobalSlot& slot : kGlobalSlots) {
            if (slot.section != field.section || slot.key != field.key) continue;
            if (!slot.assign(field.value, next)) return false;
            break;
        }
    }
    record = std::move(next);
    return true;
}

void DecodeGlobal(const std::string& text, GlobalConfig& record) {
    if (DecodeGlobalPlain(text, record)) return;
    DecodeGlobalYaml(text, record);
}
void DecodeGlobalYaml(const std::string& text, GlobalConfig& record) {
    const yaml::Document document = yaml::ParseDocument(text);
    const yaml::Ref doc = yaml::Root(document);
    const yaml::Ref user = yaml::Mapping(doc, "user");
    yaml::Read(user, "id", record.User.ID);
    yaml::Read(user, "apiKey", record.User.APIKey);
    yaml::Read(user, "email", record.User.Email);
    const yaml::Ref token = yaml::Mapping(doc, "access_token");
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
