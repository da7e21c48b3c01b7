/*
 * Copies a function's folder into "function" inside a build directory, keeping links as links and
 * carrying over permission bits. CopyFunction prepares the destination and notes its identity,
 * then CopyTree recurses through the source and hands each entry to the copier for its type. An
 * empty result means success; the first failure ends the whole copy and comes back with its path,
 * leaving a partial copy behind for the caller to deal with.
 */
#include "templates/function_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "templates/path.h"
#include "util/write_all.h"

namespace templates {

namespace {

// Device and inode together identify a folder however its path is spelled, so the destination is
// recognised even when it is reached through a link.
struct FileId {
    dev_t device;
    ino_t inode;
};

// The listing is read in full and closed before any copying, so the recursion holds no folders
// open. Sorting replaces readdir's unspecified order, which makes the copy order, and so the first
// failure reported, repeatable.
std::vector<std::string> SortedNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Reads errno, so it must run before any other call can change it; CopyFile therefore builds its
// failure before closing `in`.
std::optional<CopyFailure> Failed(const std::string& path) {
    return CopyFailure{path, std::error_code(errno, std::generic_category())};
}

std::optional<CopyFailure> CopyFile(const std::string& from, const std::string& to, mode_t mode) {
    // The entry may have been replaced since CopyTree looked at it: O_NOFOLLOW refuses a link, and
    // O_NONBLOCK keeps the open from waiting on a pipe.
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return Failed(from);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        auto failure = Failed(to);
        ::close(in);
        return failure;
    }
    std::optional<CopyFailure> failure;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            failure = Failed(from);
            break;
        }
        if (got == 0) break;
        if (!util::WriteAll(out, std::string_view(buffer, static_cast<std::size_t>(got)))) {
            failure = Failed(to);
            break;
        }
    }
    // fchmod ignores the umask, so the copy gets exactly the source's bits, and only the
    // permission bits: set-user-ID, set-group-ID and sticky are dropped. This and the close below
    // still run after a failed copy, but do not replace its error.
    if (::fchmod(out, mode & 0777) != 0 && !failure) failure = Failed(to);
    if (::close(out) != 0 && !failure) failure = Failed(to);
    ::close(in);
    return failure;
}

std::optional<CopyFailure> CopyLink(const std::string& from, const std::string& to) {
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t size = ::readlink(from.c_str(), target.data(), target.size());
    if (size < 0) return Failed(from);
    // readlink cuts a long target without saying so, so a completely full buffer is treated as too
    // long. With a PATH_MAX of 4096 the buffer holds 4097 bytes: a target of 4096 passes and one
    // of 4097 is refused.
    if (static_cast<std::size_t>(size) >= target.size()) {
        return CopyFailure{from, std::make_error_code(std::errc::filename_too_long)};
    }
    // readlink adds no terminator, so the string supplies it. The target text is kept as it was,
    // which means a relative link resolves from its new place in the copy.
    if (::symlink(std::string(target.data(), static_cast<std::size_t>(size)).c_str(), to.c_str()) !=
        0) {
        return Failed(to);
    }
    return std::nullopt;
}

// `skip` is the destination itself: a build directory inside the function folder (a function
// kept below the temporary directory) would otherwise be copied into itself without end.
std::optional<CopyFailure> CopyTree(const std::string& from, const std::string& to,
                                    const FileId& skip) {
    for (const std::string& name : SortedNames(from)) {
        const std::string source = JoinPath(from, name);
        const std::string destination = JoinPath(to, name);
        struct stat info;
        if (::lstat(source.c_str(), &info) != 0) return Failed(source);
        std::optional<CopyFailure> failure;
        if (S_ISDIR(info.st_mode)) {
            if (info.st_dev == skip.device && info.st_ino == skip.inode) continue;
            // Owner access while filling it; the folder's own bits are set once it is full, so a
            // read-only folder can still receive its contents.
            if (::mkdir(destination.c_str(), 0700) != 0) return Failed(destination);
            failure = CopyTree(source, destination, skip);
            // A source folder with mode 0555 is made as 0700, filled, and only then set to 0555.
            // After a failure it stays at 0700.
            if (!failure && ::chmod(destination.c_str(), info.st_mode & 0777) != 0) {
                failure = Failed(destination);
            }
        } else if (S_ISLNK(info.st_mode)) {
            failure = CopyLink(source, destination);
        } else if (S_ISREG(info.st_mode)) {
            failure = CopyFile(source, destination, info.st_mode);
        }
        // Sockets, pipes and devices are not function code; reading a pipe would block.
        if (failure) return failure;
    }
    return std::nullopt;
}

}  // namespace

std::optional<CopyFailure> CopyFunction(const std::string& folder, const std::string& build_dir) {
    const std::string destination = JoinPath(build_dir, "function");
    ::mkdir(destination.c_str(), 0755);
    struct stat info;
    // The result of mkdir is not looked at, because an existing folder is accepted; if there is
    // none and none could be made, this stat fails and reports it.
    if (::stat(destination.c_str(), &info) != 0) return Failed(destination);
    return CopyTree(folder, destination, FileId{info.st_dev, info.st_ino});
}

}  // namespace templates
