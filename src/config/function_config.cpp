#include "config/function_config.h"

#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>

#include "config/file_io.h"
#include "config/seal.h"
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
    YAML::Emitter out;
    yaml::StartDocument(out);
    out << YAML::BeginMap;
    out << YAML::Key << "id" << YAML::Value << c.ID;
    out << YAML::Key << "uuid" << YAML::Value << c.UUID;
    out << YAML::Key << "name" << YAML::Value << c.Name;
    out << YAML::Key << "description" << YAML::Value << c.Description;
    out << YAML::Key << "owner" << YAML::Value << c.Owner;
    out << YAML::Key << "language" << YAML::Value << c.Language;
    out << YAML::Key << "register" << YAML::Value << c.Register;
    out << YAML::Key << "capabilities" << YAML::Value << YAML::BeginMap;
    out << YAML::Key << "timeout" << YAML::Value << c.Capabilities.Timeout;
    out << YAML::Key << "cpuCount" << YAML::Value << c.Capabilities.CPUCount;
    out << YAML::Key << "memSize" << YAML::Value << c.Capabilities.MemSize;
    out << YAML::Key << "networkLatency" << YAML::Value << c.Capabilities.NetworkLatency;
    out << YAML::Key << "privileged" << YAML::Value << c.Capabilities.Privileged;
    out << YAML::Key << "selfHosted" << YAML::Value << c.Capabilities.SelfHosted;
    out << YAML::Key << "sync" << YAML::Value << c.Capabilities.Sync;
    out << YAML::EndMap;
    out << YAML::EndMap;
    return std::string(out.c_str()) + "\n";
}

void DecodeFunction(const std::string& text, FunctionConfig& record) {
    const YAML::Node doc = yaml::ParseDocument(text);
    yaml::Read(doc, "id", record.ID);
    yaml::ReadUuid(doc, "uuid", record.UUID);
    yaml::Read(doc, "name", record.Name);
    yaml::Read(doc, "description", record.Description);
    yaml::Read(doc, "owner", record.Owner);
    yaml::Read(doc, "language", record.Language);
    yaml::Read(doc, "register", record.Register);
    const YAML::Node caps = yaml::Mapping(doc, "capabilities");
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
    const auto sealed = ReadWholeFile(kFileName);
    if (!sealed) console::PrintExitError("💥 Failed to open function config!");
    const auto plain = DecryptData(*sealed, Passphrase());
    if (!plain) console::PrintExitError(kUnreadable);
    try {
        DecodeFunction(*plain, *this);
    } catch (const YAML::Exception&) {
        console::PrintExitError(kUnreadable);
    }
}

bool FunctionConfig::Save() const {
    std::string yaml_text;
    try {
        yaml_text = EncodeFunction(*this);
    } catch (const YAML::Exception&) {
        return false;
    }
    const auto sealed = EncryptData(yaml_text, Passphrase());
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
