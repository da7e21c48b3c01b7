// The names of vxcli's flags: the command tree declares its flags with them and the actions and
// validators read the values with them, so a misspelt name does not build. They sit in cli, the
// lowest layer that both commands and validate see.
#pragma once

#include <string_view>

namespace cli::flag {

// The parser's own flags.
inline constexpr std::string_view kHelp = "help";
inline constexpr std::string_view kVersion = "version";  // also update's version to install

// Before any command.
inline constexpr std::string_view kPlain = "plain";

// Shared by many commands.
inline constexpr std::string_view kJson = "json";
inline constexpr std::string_view kYes = "yes";
inline constexpr std::string_view kId = "id";
inline constexpr std::string_view kName = "name";
inline constexpr std::string_view kDescription = "description";
inline constexpr std::string_view kQuiet = "quiet";
inline constexpr std::string_view kForce = "force";

// Account and nodes.
inline constexpr std::string_view kKey = "key";
inline constexpr std::string_view kIp = "ip";
inline constexpr std::string_view kExternal = "external";
inline constexpr std::string_view kHash = "hash";

// Functions.
inline constexpr std::string_view kLang = "lang";
inline constexpr std::string_view kOffline = "offline";
inline constexpr std::string_view kNoFolder = "no-folder";
inline constexpr std::string_view kTimeout = "timeout";
inline constexpr std::string_view kPort = "port";
inline constexpr std::string_view kLogs = "logs";
inline constexpr std::string_view kCpu = "cpu";
inline constexpr std::string_view kMemory = "memory";
inline constexpr std::string_view kWatch = "watch";
inline constexpr std::string_view kBody = "body";
inline constexpr std::string_view kQuery = "query";
inline constexpr std::string_view kNoBody = "no-body";
inline constexpr std::string_view kNoQuery = "no-query";
inline constexpr std::string_view kArch = "arch";
inline constexpr std::string_view kPrivileged = "privileged";
inline constexpr std::string_view kSelfHosted = "self-hosted";
inline constexpr std::string_view kSync = "sync";

}  // namespace cli::flag
