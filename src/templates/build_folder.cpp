#include "templates/build_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "templates/build_dir.h"
#include "templates/folder.h"
#include "templates/path.h"

namespace templates {
namespace {

constexpr std::string_view kLockSuffix = ".lock";
// A lock is made under this name and renamed only once it is held: a sweep never sees a lock
// file that nobody holds yet.
constexpr std::string_view kNewLockSuffix = ".lock-new";

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool IsOwnEntry(const std::string& path, mode_t type) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == type &&
           info.st_uid == ::geteuid();
}

// The held lock's descriptor, or -1 when it cannot be made: the folder then works unlocked, as
// folders of earlier versions did, and is left to its owner.
int HoldLock(const std::string& folder) {
    const std::string fresh = folder + std::string(kNewLockSuffix);
    const int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ::rename(fresh.c_str(), (folder + std::string(kLockSuffix)).c_str()) != 0) {
        ::unlink(fresh.c_str());
        ::close(fd);
        return -1;
    }
    return fd;
}

// The lock at `lock` held by nobody: its folder is removed while this process holds it.
void RemoveIfAbandoned(const std::string& lock) {
    if (!IsOwnEntry(lock, S_IFREG)) return;
    const int fd = ::open(lock.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        const std::string folder = lock.substr(0, lock.size() - kLockSuffix.size());
        if (IsOwnEntry(folder, S_IFDIR)) templates::Remove(folder);
        ::unlink(lock.c_str());
    }
    ::close(fd);
}

}  // namespace

void SweepAbandoned() {
    const std::string shared = JoinPath(TempDirectory(), "vx");
    if (!IsOwnEntry(shared, S_IFDIR)) return;
    DIR* listing = ::opendir(shared.c_str());
    if (listing == nullptr) return;
    std::vector<std::string> locks;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (EndsWith(name, kLockSuffix)) locks.push_back(JoinPath(shared, std::string(name)));
    }
    ::closedir(listing);
    for (const std::string& lock : locks) RemoveIfAbandoned(lock);
}

BuildFolder::BuildFolder() {
    SweepAbandoned();
    path_ = GetTempDir();
    lock_fd_ = HoldLock(path_);
}

BuildFolder::~BuildFolder() {
    Remove();
}

void BuildFolder::Remove() {
    if (path_.empty()) return;
    templates::Remove(path_);
    if (lock_fd_ >= 0) {
        // Unlinked while still held: no sweep can take the name for a lock nobody holds.
        ::unlink((path_ + std::string(kLockSuffix)).c_str());
        ::close(lock_fd_);
        lock_fd_ = -1;
    }
    path_.clear();
}

}  // namespace templates
