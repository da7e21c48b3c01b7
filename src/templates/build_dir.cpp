#include "templates/build_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "console/exit.h"
#include "templates/path.h"

namespace templates {

namespace {

// "<tmp>/vx" has a fixed name in a folder everyone can write to. Another user could have made
// it first, or left a link there, to watch or swap the files a build reads; use it only when it
// is a real folder of ours, closed to everyone else.
bool IsPrivateFolder(const std::string& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    if (info.st_uid != ::geteuid()) return false;
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) return ::chmod(path.c_str(), 0700) == 0;
    return true;
}

}  // namespace

std::string TempDirectory() {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && *tmpdir != '\0') return tmpdir;
    return "/tmp";
}

std::string GetTempDir() {
    const std::string shared = JoinPath(TempDirectory(), "vx");
    ::mkdir(shared.c_str(), 0700);  // an existing folder is fine; it is checked next
    if (IsPrivateFolder(shared)) {
        std::string pattern = JoinPath(shared, "XXXXXX");
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) != nullptr) return name.data();
    }
    console::PrintExitError("📁 Failed to create a build directory");
}

}  // namespace templates
