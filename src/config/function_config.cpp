/*
 * Keeps one function's record as an encrypted file in the current folder. Save encodes the fields
 * to text, seals it and replaces the file; Load runs the same path backwards into the object it is
 * called on. The file name is relative, so changing the working directory changes which record is
 * meant. Load ends the process on failure, Save returns false and Delete reports nothing.
 */
#include "config/function_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "config/file_io.h"
#include "config/record_fields.h"
#include "config/seal.h"
#include "console/exit.h"
#include "settings/settings.h"

namespace config {
namespace {

constexpr const char* kFileName = ".vxfunction";
// ReplaceFile sets this with fchmod, so the umask does not narrow the group's access.
constexpr mode_t kFileMode = 0660;
constexpr const char* kUnreadable = "📝 Unable to read content of config!";

std::string Passphrase() {
    return settings::Get(settings::Key::FunctionPassphrase);
}

// The record's fields in file order, each with its section and key: the one list its writer and
// both readers walk. `c` is the record, const for the writer.
struct FunctionFields {
    template <class Record, class Visit>
    void operator()(Record& c, Visit&& visit) const {
        visit("", "id", c.ID);
        visit("", "uuid", AsUuid(c.UUID));
        visit("", "name", c.Name);
        visit("", "description", c.Description);
        visit("", "owner", c.Owner);
        visit("", "language", c.Language);
        visit("", "register", c.Register);
        // Whether the platform is sent a capability has no bearing on the file: networkLatency is
        // stored too.
        ForEachCapability(c.Capabilities, [&](std::string_view key, auto& member, CapabilitySent) {
            visit("capabilities", key, member);
        });
    }
};

}  // namespace

FunctionConfig& Function() {
    static FunctionConfig config;
    return config;
}

std::string EncodeFunction(const FunctionConfig& c) {
    return fields::Encode(c, FunctionFields{});
}

bool DecodeFunctionPlain(std::string_view text, FunctionConfig& record) {
    return fields::ReadPlain(text, record, FunctionFields{});
}

void DecodeFunction(const std::string& text, FunctionConfig& record) {
    if (DecodeFunctionPlain(text, record)) return;
    DecodeFunctionYaml(text, record);
}

void DecodeFunctionYaml(const std::string& text, FunctionConfig& record) {
    fields::ReadYaml(text, record, FunctionFields{});
}

bool FunctionFileExists() {
    struct stat status;
    // Any kind of entry counts, even a folder, which Load then refuses in ReadWholeFile. A
    // dangling link counts as missing, since stat follows links.
    return stat(kFileName, &status) == 0;
}

void FunctionConfig::Load() {
    if (!FunctionFileExists()) console::PrintExitError("🔎 No function file was found!");
    RemoveAbandonedTemporaries(kFileName);
    const auto sealed = ReadWholeFile(kFileName);
    if (!sealed) console::PrintExitError("💥 Failed to open function config!");
    const auto plain = DecryptData(*sealed, Passphrase());
    if (!plain) console::PrintExitError(kUnreadable);
    // Text that decrypts but does not parse ends with the same message as text that does not
    // decrypt.
    try {
        DecodeFunction(*plain, *this);
    } catch (const yaml::Error&) {
        console::PrintExitError(kUnreadable);
    }
}

bool FunctionConfig::Save() const {
    const auto sealed = EncryptData(EncodeFunction(*this), Passphrase());
    if (!sealed) return false;
    return ReplaceFile(kFileName, *sealed, kFileMode);
}

void FunctionConfig::Delete(Force force) const {
    std::error_code ignored;
    if (force == Force::File) {
        std::filesystem::remove(kFileName, ignored);
        return;
    }
    const auto folder = std::filesystem::current_path(ignored);
    // Runs only when the current path could be read, so a failed lookup removes nothing.
    if (!ignored) std::filesystem::remove_all(folder, ignored);
}

}  // namespace config
