// The current function's record, kept sealed in .vxfunction of the function's folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/uuid.h"

namespace config {

struct FunctionConfig {
    struct CapabilitiesRecord {
        int64_t Timeout = 0;
        int64_t CPUCount = 0;
        int64_t MemSize = 0;
        int64_t NetworkLatency = 0;
        bool Privileged = false;
        bool SelfHosted = false;
        bool Sync = false;
    };

    std::string ID;
    std::string UUID = std::string(kNilUuid);
    std::string Name;
    std::string Description;
    std::string Owner;
    std::string Language;
    bool Register = false;
    CapabilitiesRecord Capabilities;

    // Reads .vxfunction of the current folder, or ends the process with one line.
    void Load();
    // Writes the whole record; false when it could not be written, leaving the old file as it
    // was. Commands whose purpose is the write report it (kFunctionSaveFailed).
    bool Save() const;
    // Deletes .vxfunction, or with `Force::Folder` the current folder itself.
    enum class Force { File, Folder };
    void Delete(Force force) const;
};

// Whether the platform takes a capability in its requests; it measures the others itself.
enum class CapabilitySent { ToPlatform, Never };

// The capabilities with their keys, which the function file, the platform's replies and its
// requests share: visit(key, member, sent) for each. `Capabilities` is the record's
// CapabilitiesRecord, const or not.
template <class Capabilities, class Visit>
constexpr void ForEachCapability(Capabilities& c, Visit&& visit) {
    visit("timeout", c.Timeout, CapabilitySent::ToPlatform);
    visit("cpuCount", c.CPUCount, CapabilitySent::ToPlatform);
    visit("memSize", c.MemSize, CapabilitySent::ToPlatform);
    visit("networkLatency", c.NetworkLatency, CapabilitySent::Never);
    visit("privileged", c.Privileged, CapabilitySent::ToPlatform);
    visit("selfHosted", c.SelfHosted, CapabilitySent::ToPlatform);
    visit("sync", c.Sync, CapabilitySent::ToPlatform);
}

// True when the current folder holds a .vxfunction: the same test Load makes before it reads,
// so "no file" means the same everywhere.
bool FunctionFileExists();

// The process-wide record, empty until an action loads it.
FunctionConfig& Function();

std::string EncodeFunction(const FunctionConfig& config);
void DecodeFunction(const std::string& text, FunctionConfig& record);
// The two ways DecodeFunction reads: the quick reader of the form EncodeFunction writes (false,
// the record untouched, for any other form), and the full YAML reader.
bool DecodeFunctionPlain(std::string_view text, FunctionConfig& record);
void DecodeFunctionYaml(const std::string& text, FunctionConfig& record);

inline constexpr const char* kFunctionSaveFailed = "💾 Unable to save function config!";

}  // namespace config
