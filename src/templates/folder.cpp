#include "templates/folder.h"

#include <sys/stat.h>

#include <filesystem>

#include "console/exit.h"

namespace templates {

namespace fs = std::filesystem;

namespace {

// A copied function folder may hold read-only folders (their modes are kept), whose entries
// cannot be unlinked until the folder is writable again.
void AllowOwner(const fs::path& folder) {
    struct stat info;
    if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        ::chmod(folder.c_str(), (info.st_mode & 07777) | S_IRWXU);
    }
}

void MakeFoldersWritable(const fs::path& root) {
    std::error_code error;
    AllowOwner(root);
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        AllowOwner(it->path());
    }
}

}  // namespace

void CreateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0) console::PrintExitError("📁 Failed to create folder");
}

void Remove(const std::string& path) {
    if (path.empty()) return;
    std::error_code error;
    fs::remove_all(path, error);
    if (!error) return;
    MakeFoldersWritable(path);
    fs::remove_all(path, error);
}

std::string WorkingFolder() {
    std::error_code error;
    const fs::path folder = fs::current_path(error);
    return error ? std::string() : folder.string();
}

}  // namespace templates
