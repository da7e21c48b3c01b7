#include "config/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "util/write_all.h"

namespace config {
namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A save writes "<file>.tmp" first and renames it over the file while it holds a lock on it, so
// the temporary of a killed save is the one under that name that nobody holds locked, and a
// starting process finds it with one open() instead of a look through the whole folder.
constexpr std::string_view kTempSuffix = ".tmp";
// A save loses its temporary when another save renames it or a cleaner removes it between its
// open and its lock; each loss is someone else's progress, and past this many it gives up
// rather than loop.
constexpr int kLockAttempts = 100;

// A save waits this long for another save of the same file; one that holds its temporary
// longer has been stopped (Ctrl+Z, a debugger), and this one fails rather than hang with it.
constexpr auto kSaveWait = std::chrono::seconds(10);
constexpr auto kSaveWaitStep = std::chrono::milliseconds(5);

// Takes the lock on `fd`, waiting up to kSaveWait for its holder.
bool LockWithin(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + kSaveWait;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) ||
            std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(kSaveWaitStep);
    }
    return true;
}

std::string TemporaryOf(const std::string& path) {
    return path + std::string(kTempSuffix);
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the file open as `fd` is a temporary this user may write or remove: a regular file of
// its own with one name (not a link planted to make a save write elsewhere).
bool IsOwnTemporary(int fd, struct stat& info) {
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
           info.st_nlink <= 1;
}

// Whether `temp` still names the file open as `fd`: a save may have renamed it, a cleaner
// removed it, between this process's open and its lock.
bool StillNamed(const std::string& temp, const struct stat& opened) {
    struct stat named;
    return lstat(temp.c_str(), &named) == 0 && SameFile(named, opened) && opened.st_nlink == 1;
}

// The temporary of a save, locked, empty and still under its name `temp`; -1 when none can be
// had. Another save of the same file is waited for, within kSaveWait. Whatever else stands under
// the name (a link, a FIFO, another user's file) is removed: the name is the record's own.
int LockTemporary(const std::string& temp) {
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        const int fd =
            open(temp.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat info;
        if (fd < 0 || !IsOwnTemporary(fd, info)) {
            const bool gone = fd >= 0 && fstat(fd, &info) == 0 && info.st_nlink == 0;
            if (fd >= 0) close(fd);
            if (!gone && unlink(temp.c_str()) != 0 && errno != ENOENT) return -1;
            continue;
        }
        if (!LockWithin(fd)) {
            close(fd);
            return -1;
        }
        if (fstat(fd, &info) == 0 && StillNamed(temp, info)) {
            if (ftruncate(fd, 0) == 0) return fd;
            close(fd);
            return -1;
        }
        close(fd);
    }
    return -1;
}

}  // namespace

// A save ended by a kill or a crash leaves its temporary behind, and it holds the whole sealed
// record. It is removed when it is a regular file of this user that no running save holds.
void RemoveAbandonedTemporaries(const std::string& path) {
    const std::string temp = TemporaryOf(path);
    // The usual case: no temporary, and this open is all it costs.
    const int fd = open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info;
    if (IsOwnTemporary(fd, info) && flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(temp, info)) {
        unlink(temp.c_str());
    }
    close(fd);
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

std::string SaveObstacle(const std::string& path) {
    const std::string temp = TemporaryOf(path);
    struct stat info;
    if (lstat(temp.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return "a folder stands in the way at " + temp;
    }
    const std::string folder = FolderOf(path);
    if (access(folder.c_str(), W_OK) != 0) return "the folder " + folder + " cannot be written";
    return "";
}

bool ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode,
                 Durability durability) {
    const std::string temp = TemporaryOf(path);
    const int fd = LockTemporary(temp);
    if (fd < 0) return false;

    // Renamed while still locked: once unlocked under its temporary name, it is fair game.
    const bool written = fchmod(fd, mode) == 0 && util::WriteAll(fd, bytes) && fsync(fd) == 0;
    if (!written || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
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
