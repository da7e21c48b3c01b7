// The field validators: each takes a value from its flag or asks for it, echoes it, and ends the
// process through validateError when the value breaks the field's rule.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/command.h"

namespace validate {

// Whether a capability validator falls back to the stored record and the built-in default
// instead of asking when its flag is absent.
enum class Defaults { Use, None };

std::string IsNameValid(const cli::Context& flags);
std::string IsDescriptionValid(const cli::Context& flags);

// A language code (go, js, py, cs, rb, rs) from --lang, or from the interactive list.
std::string IsLanguageValid(const cli::Context& flags);

// The interactive language list; ends the process with INVALID_LANG when nothing is chosen.
std::string selectLanguage();

// A 24-digit lower-case hexadecimal ID of a function, task or endpoint.
std::string IsIDValid(const cli::Context& flags);

// A lower-case version-4 UUID naming a node.
std::string IsHashValid(const cli::Context& flags);

// The node's ID with --external, otherwise its IP address.
std::string IsNodeValid(const cli::Context& flags);

int64_t IsTimeoutValid(const cli::Context& flags, Defaults defaults);
int64_t IsCPUValid(const cli::Context& flags, Defaults defaults);
int64_t IsMemoryValid(const cli::Context& flags, Defaults defaults);
int64_t IsPortValid(const cli::Context& flags);

struct ArchList {
    std::string joined;
    std::vector<std::string> list;
};
// Drops one trailing comma and repeated elements; empty elements stay.
ArchList appendArch(const std::string& arch);

// The architectures to build for, as a list and joined by commas; amd64 alone when --arch is
// absent or empty.
ArchList IsArchValid(const cli::Context& flags);

// The body to send: empty, or the JSON object written again in the canonical compact form.
std::string IsBodyValid(const cli::Context& flags);

// The query to send: empty, or "?" followed by the decoded query.
std::string IsQueryValid(const cli::Context& flags);

// Hooks for checks the platform does not ask for yet: both accept everything.
void CheckWritePermissions(const std::string& folder);
void IsOSArchValid(const std::string& language);

}  // namespace validate
