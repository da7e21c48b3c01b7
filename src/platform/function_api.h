// The platform's function endpoints. Operations that fill or read the current function's record
// never save it: the calling action decides when the record reaches the disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/function_config.h"
#include "platform/reply_json.h"

namespace platform {

// The operations below that read a record from a reply return whether it decoded (RecordReply);
// when it did not, the fields they fill take their zero values.

// Registers `function` (its name, description, language and time limit) unless it already is;
// stores the new ID in it and sets Register.
[[nodiscard]] bool RegisterFunction(config::FunctionConfig& function);

// Fills the current function's record from the platform, as a fresh local copy of `id`.
[[nodiscard]] bool GetFunction(const std::string& id);

// Refreshes name, description and capabilities of the current function's record.
[[nodiscard]] bool SyncFunction(const std::string& id);

// Sends the new name, description and time limit; nothing for a never-registered function.
void EditFunction(const std::string& name, const std::string& description, int64_t timeout);

// Sends every capability the platform takes (all but the network latency, which it measures).
void EditCapabilities(const std::string& id,
                      const config::FunctionConfig::CapabilitiesRecord& settings);

void DeleteFunction(const std::string& id);

// Returns only when the platform still knows the function.
void FunctionExists(const std::string& id);

// Tells the platform about an image of the current function built for `architectures`. Every
// element is sent, an empty one too: the platform decides what it can run.
void RegisterImage(const std::string& tag, const std::vector<std::string>& architectures);

// The first page (20) of the account's functions ("id", "name") and their total.
ListReply ListFunctions();

}  // namespace platform
