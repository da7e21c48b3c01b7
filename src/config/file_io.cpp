#include "config/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "util/write_all.h"

namespace config {
namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

constexpr std::string_view kTempSuffix = ".tmp-";
constexpr size_t kTempRandom = 6;  // the XXXXXX of mkostemp
// A save that keeps finding its new temporary removed gives up rather than loop.
constexpr int kCreateAttempts = 8;

// A new temporary for `path`, locked; -1 when none can be made. A save holds the lock on its
// temporary until it is renamed or removed, so an unlocked temporary is one whose writer is
// gone. A cleaner may still take one in the instant between its creation and its lock: the
// writer then finds it unlinked and makes another.
int CreateLockedTemporary(const std::string& path, std::vector<char>& name) {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        const std::string pattern = path + std::string(kTempSuffix) + "XXXXXX";
        name.assign(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return -1;
        struct stat info;
        if (flock(fd, LOCK_EX) == 0 && fstat(fd, &info) == 0 && info.st_nlink > 0) return fd;
        close(fd);
    }
    return -1;
}

}  // namespace

// A save ended by a kill or a crash leaves its temporary behind, and it holds the whole sealed
// record. Ours are named "<file>.tmp-XXXXXX"; one that is a regular file of this user and not
// locked by a running save is removed.
void RemoveAbandonedTemporaries(const std::string& path) {
    const std::string folder = FolderOf(path);
    const size_t slash = path.rfind('/');
    const std::string prefix =
        (slash == std::string::npos ? path : path.substr(slash + 1)) + std::string(kTempSuffix);
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() != prefix.size() + kTempRandom || !name.starts_with(prefix)) continue;
        const int fd =
            openat(dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info;
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0) {
            unlinkat(dirfd(dir), entry->d_name, 0);
        }
        close(fd);
    }
    closedir(dir);
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    // Not blocking on open: a FIFO in the file's place would otherwise hang every command.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > static_cast<off_t>(kMaxSealedFile)) {
        close(fd);
        return std::nullopt;
    }
    std::string content;
    char buffer[16384];
    while (true) {
        if (content.size() > kMaxSealedFile) {  // grew while being read
            close(fd);
            return std::nullopt;
        }
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return content;
}

bool ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode,
                 Durability durability) {
    RemoveAbandonedTemporaries(path);
    std::vector<char> temp;
    const int fd = CreateLockedTemporary(path, temp);
    if (fd < 0) return false;

    // Renamed while still locked: once unlocked under its temporary name, it is fair game.
    const bool written = fchmod(fd, mode) == 0 && util::WriteAll(fd, bytes) && fsync(fd) == 0;
    if (!written || rename(temp.data(), path.c_str()) != 0) {
        unlink(temp.data());
        close(fd);
        return false;
    }
    close(fd);
    if (durability == Durability::Remade) return true;
    // Make the rename itself durable; a failure here leaves a good file either way.
    const int dir = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

}  // namespace config
