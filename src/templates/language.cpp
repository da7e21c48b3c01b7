#include "templates/language.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "console/exit.h"
#include "templates/path.h"

namespace templates {

namespace {

struct HandlerPattern {
    std::string_view subfolder;  // relative to the function folder, "" for the folder itself
    const char* name;            // shell pattern for one file name
};

// Tried in this order; the first one that matches anything decides.
constexpr HandlerPattern kHandlerPatterns[] = {
    {"", "handler.*"},
    {"src", "?andler.*"},
    {"", "FunctionHandler.*"},
    {"src", "lib.*"},
};

// The first name in byte order in `folder` that matches `pattern` and is not a folder. Only the
// last part is a pattern: the folder's own name is taken as it is, whatever characters it holds.
std::optional<std::string> FirstMatch(const std::string& folder, const char* pattern) {
    std::optional<std::string> first;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return first;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (::fnmatch(pattern, name.c_str(), 0) != 0) continue;
        if (first && *first <= name) continue;
        struct stat info;
        const std::string path = JoinPath(folder, name);
        if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        first = name;
    }
    ::closedir(dir);
    return first;
}

}  // namespace

bool IsLanguage(std::string_view code) {
    return std::find(kLanguages.begin(), kLanguages.end(), code) != kLanguages.end();
}

std::string GetExtension(const std::string& folder) {
    for (const HandlerPattern& pattern : kHandlerPatterns) {
        const std::optional<std::string> name =
            FirstMatch(JoinPath(folder, pattern.subfolder), pattern.name);
        if (!name) continue;
        std::string code = name->substr(name->rfind('.') + 1);
        if (!IsLanguage(code)) console::PrintExitError("😕 Handler language not supported");
        return code;
    }
    console::PrintExitError("🔍 Unable to obtain a handler file");
}

}  // namespace templates
