#include "config/function_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "config/file_io.h"
#include "config/plain_record.h"
#include "config/seal.h"
#include "config/uuid.h"
#include "config/yaml_fields.h"
#include "console/exit.h"
#include "settings/settings.h"

namespace config {
namespace {

constexpr const char* kFileName = ".vxfunction";
constexpr mode_t kFileMode = 0660;
constexpr const char* kUnreadable = "📝 Unable to read content of config!";

std::string Passphrase() {
    return settings::Get(settings::Key::FunctionPassphrase);
}

}  // namespace

FunctionConfig& Function() {
    static FunctionConfig config;
    return config;
}

std::string EncodeFunction(const FunctionConfig& c) {
    using namespace plain;
    std::string out;
    out.reserve(512);
    AppendField(out, "id", WrittenText(c.ID));
    AppendField(out, "uuid", WrittenText(c.UUID));
    AppendField(out, "name", WrittenText(c.Name));
    AppendField(out, "description", WrittenText(c.Description));
    AppendField(out, "owner", WrittenText(c.Owner));
    AppendField(out, "language", WrittenText(c.Language));
    AppendField(out, "register", WrittenBoolean(c.Register));
    AppendHeading(out, "capabilities");
    AppendBlockField(out, "timeout", std::to_string(c.Capabilities.Timeout));
    AppendBlockField(out, "cpuCount", std::to_string(c.Capabilities.CPUCount));
    AppendBlockField(out, "memSize", std::to_string(c.Capabilities.MemSize));
    AppendBlockField(out, "networkLatency", std::to_string(c.Capabilities.NetworkLatency));
    AppendBlockField(out, "privileged", WrittenBoolean(c.Capabilities.Privileged));
    AppendBlockField(out, "selfHosted", WrittenBoolean(c.Capabilities.SelfHosted));
    AppendBlockField(out, "sync", WrittenBoolean(c.Capabilities.Sync));
    return out;
}

// Which field each key of the file fills, and how it reads the key's value.
struct FunctionSlot {
    std::string_view section;
    std::string_view key;
    bool (*assign)(std::string_view value, FunctionConfig& record);
};

bool AssignUuid(std::string_view value, std::string& field) {
    const auto text = plain::Text(value);
    const auto uuid = text ? ParseUuid(*text) : std::nullopt;
    if (uuid) field = *uuid;
    return uuid.has_value();
}

#define VX_SLOT(section, key, field)                                       \
    FunctionSlot {                                                         \
        section, key, [](std::string_view value, FunctionConfig& record) { \
            return plain::Assign(value, record.field);                     \
        }                                                                  \
    }
const FunctionSlot kFunctionSlots[] = {
    VX_SLOT("", "id", ID),
    {"", "uuid",
     [](std::string_view value, FunctionConfig& record) { return AssignUuid(value, record.UUID); }},
    VX_SLOT("", "name", Name),
    VX_SLOT("", "description", Description),
    VX_SLOT("", "owner", Owner),
    VX_SLOT("", "language", Language),
    VX_SLOT("", "register", Register),
    VX_SLOT("capabilities", "timeout", Capabilities.Timeout),
    VX_SLOT("capabilities", "cpuCount", Capabilities.CPUCount),
    VX_SLOT("capabilities", "memSize", Capabilities.MemSize),
    VX_SLOT("capabilities", "networkLatency", Capabilities.NetworkLatency),
    VX_SLOT("capabilities", "privileged", Capabilities.Privileged),
    VX_SLOT("capabilities", "selfHosted", Capabilities.SelfHosted),
    VX_SLOT("capabilities", "sync", Capabilities.Sync),
};
#undef VX_SLOT

bool DecodeFunctionPlain(std::string_view text, FunctionConfig& record) {
    const auto fields = plain::Read(text);
    if (!fields || !plain::Fits(*fields, {"capabilities"})) return false;
    FunctionConfig next = record;
    for (const plain::Field& field : *fields) {
        for (const FunctionSlot& slot : kFunctionSlots) {
            if (slot.section != field.section || slot.key != field.key) continue;
            if (!slot.assign(field.value, next)) return false;
            break;
        }
    }
    record = std::move(next);
    return true;
}

void DecodeFunction(const std::string& text, FunctionConfig& record) {
    if (DecodeFunctionPlain(text, record)) return;
    DecodeFunctionYaml(text, record);
}

void DecodeFunctionYaml(const std::string& text, FunctionConfig& record) {
    const yaml::Document document = yaml::ParseDocument(text);
    const yaml::Ref doc = yaml::Root(document);
    yaml::Read(doc, "id", record.ID);
    yaml::ReadUuid(doc, "uuid", record.UUID);
    yaml::Read(doc, "name", record.Name);
    yaml::Read(doc, "description", record.Description);
    yaml::Read(doc, "owner", record.Owner);
    yaml::Read(doc, "language", record.Language);
    yaml::Read(doc, "register", record.Register);
    const yaml::Ref caps = yaml::Mapping(doc, "capabilities");
    yaml::Read(caps, "timeout", record.Capabilities.Timeout);
    yaml::Read(caps, "cpuCount", record.Capabilities.CPUCount);
    yaml::Read(caps, "memSize", record.Capabilities.MemSize);
    yaml::Read(caps, "networkLatency", record.Capabilities.NetworkLatency);
    yaml::Read(caps, "privileged", record.Capabilities.Privileged);
    yaml::Read(caps, "selfHosted", record.Capabilities.SelfHosted);
    yaml::Read(caps, "sync", record.Capabilities.Sync);
}

bool FunctionFileExists() {
    struct stat status;
    return stat(kFileName, &status) == 0;
}

void FunctionConfig::Load() {
    if (!FunctionFileExists()) console::PrintExitError("🔎 No function file was found!");
    RemoveAbandonedTemporaries(kFileName);
    const auto sealed = ReadWholeFile(kFileName);
    if (!sealed) console::PrintExitError("💥 Failed to open function config!");
    const auto plain = DecryptData(*sealed, Passphrase());
    if (!plain) console::PrintExitError(kUnreadable);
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
    if (!ignored) std::filesystem::remove_all(folder, ignored);
}

}  // namespace config
