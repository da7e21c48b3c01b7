// The per-user record kept sealed in ~/.vxconf: who is signed in, the access token, the
// platform environment and this machine's build set-up.
#pragma once

#include <string>
#include <string_view>

#include "config/instant.h"

namespace config {

struct GlobalConfig {
    struct UserRecord {
        std::string ID;
        std::string APIKey;
        std::string Email;
    };
    struct AccessTokenRecord {
        std::string Token;  // non-empty means signed in
        Instant Expiry;
    };

    UserRecord User;
    AccessTokenRecord AccessToken;
    bool Emulator = false;
    std::string Server;
    std::string Registry;
    std::string Version;
    bool Tty = false;

    // Reads the file; creates it when missing; removes it and ends the process when damaged.
    void Load();
    // Writes the whole record; false when it could not be written, leaving the old file as it
    // was. Saves that are incidental to a command ignore the result; commands whose purpose is
    // the write report it (kSaveFailed).
    bool Save() const;
    // Deletes the file and ends the process with status 1.
    [[noreturn]] void Remove() const;
    bool SaveToken(const std::string& token, int64_t lifetime_seconds);
    bool SaveUserInfo(const std::string& id, const std::string& email);
    bool DeleteSession();
    // Fills an empty Registry from Server and saves.
    void FixProblems();
};

// The process-wide record.
GlobalConfig& Global();

inline constexpr const char* kSaveFailed = "💾 Unable to save configuration file";

// The YAML document of the record, and its inverse (throws yaml::Error on bad content).
std::string EncodeGlobal(const GlobalConfig& config);
void DecodeGlobal(const std::string& text, GlobalConfig& record);
// The two ways DecodeGlobal reads: the quick reader of the form EncodeGlobal writes (false, the
// record untouched, for any other form), and the full YAML reader.
bool DecodeGlobalPlain(std::string_view text, GlobalConfig& record);
void DecodeGlobalYaml(const std::string& text, GlobalConfig& record);

// ~/.vxconf, or .vxconf in the current folder when there is no home folder.
std::string GlobalConfigPath();

// The host (and ":port") of a URL, without scheme, credentials or path; empty when none.
std::string HostOf(const std::string& url);

}  // namespace config
