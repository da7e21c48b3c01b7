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

// A save writes "<file>.tmp" first and renames it over the file. Saves and cleaners of one
// folder take turns on a lock on the folder itself, which no save renames or removes, so a save
// never loses its temporary to another save or a cleaner between creating and renaming it. The
// temporary is locked too while it is written: a cleaner that cannot open the folder still knows
// it is in use, and the temporary of a killed save is the one that nobody holds locked.
constexpr std::string_view kTempSuffix = ".tmp";

// A save waits this long for another save in the same folder; one that holds the lock longer
// has been stopped (Ctrl+Z, a debugger), and this one fails rather than hang with it.
constexpr auto kSaveWait = std::chrono::seconds(10);
constexpr auto kSaveWaitStep = std::chrono::milliseconds(1);

// Something that is not ours under the temporary name is removed and the name made again; only
// a program other than vxcli making it again and again between the two can use these up.
constexpr int kCreateAttempts = 100;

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

// Whether `temp` still names the file open as `fd`.
bool StillNamed(const std::string& temp, const struct stat& opened) {
    struct stat named;
    return lstat(temp.c_str(), &named) == 0 && SameFile(named, opened) && opened.st_nlink == 1;
}

// The lock on the folder holding `path`, or -1 (and nothing held) when the folder cannot be
// opened for reading, as in a folder of write and search rights only: saves there rely on the
// temporary's own lock.
class FolderLock {
  public:
    enum class Wait { UpToTheLimit, Not };
    FolderLock(const std::string& path, Wait wait)
        : fd_(open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0) return;
        taken_ = wait == Wait::UpToTheLimit ? LockWithin(fd_) : flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock() {
        if (fd_ >= 0) close(fd_);
    }
    // Whether no other save or cleaner of this folder can run now: the lock is held, or the
    // folder cannot be opened at all.
    bool Held() const { return fd_ < 0 || taken_; }
    // Makes a rename in the folder durable; a failure leaves a good file either way.
    void Sync() const {
        if (fd_ >= 0) fsync(fd_);
    }

  private:
    int fd_;
    bool taken_ = false;
};

// Puts aside whatever stands under the temporary name `temp`: a killed save's file, a save of an
// earlier version of this program still under way (waited for within kSaveWait), or anything
// else (a link, a FIFO, another user's file), which is removed and never written through. False
// when it cannot be removed (a folder) or the save under way does not end in time.
bool ClearTemporary(const std::string& temp) {
    const int fd = open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    if (fd >= 0 && IsOwnTemporary(fd, info) && !LockWithin(fd)) {
        close(fd);
        return false;
    }
    if (fd >= 0) close(fd);
    return unlink(temp.c_str()) == 0 || errno == ENOENT;
}

// The temporary of a save, made afresh under `temp` and locked; -1 when it cannot be made.
int CreateTemporary(const std::string& temp) {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        const int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // Nobody else has it yet, so the lock is taken at once.
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
            close(fd);
            unlink(temp.c_str());
            return -1;
        }
        if (errno != EEXIST || !ClearTemporary(temp)) return -1;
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
    if (IsOwnTemporary(fd, info)) {
        const FolderLock folder(path, FolderLock::Wait::Not);
        if (folder.Held() && flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(temp, info)) {
            unlink(temp.c_str());
        }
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
    const FolderLock folder(path, FolderLock::Wait::UpToTheLimit);
    if (!folder.Held()) return false;
    const std::string temp = TemporaryOf(path);
    const int fd = CreateTemporary(temp);
    if (fd < 0) return false;

    const bool written = fchmod(fd, mode) == 0 && util::WriteAll(fd, bytes) && fsync(fd) == 0;
    if (!written || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        close(fd);
        return false;
    }
    close(fd);
    if (durability == Durability::Kept) folder.Sync();
    return true;
}

}  // namespace config
