#include "templates/folder_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "console/exit.h"
#include "templates/path.h"

namespace templates {
namespace {

constexpr uint32_t kChanges = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE |
                              IN_MOVED_FROM | IN_MOVED_TO | IN_EXCL_UNLINK | IN_ONLYDIR;
// What ends the watch: the top folder moved away, deleted or unmounted.
constexpr uint32_t kGone = IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT;
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool IsNoise(std::string_view name) {
    if (name == ".git") return true;
    // The record and the "<record>.tmp" file its saves write first.
    if (name.starts_with(".vxfunction")) return true;
    // vim: swap files and the "4913" probe it writes to test a folder; emacs: "#name#" autosaves
    // and ".#name" lock links; everyone: "name~" backups.
    if (EndsWith(name, ".swp") || EndsWith(name, ".swo") || EndsWith(name, ".swx")) return true;
    if (name == "4913" || EndsWith(name, "~") || name.starts_with(".#")) return true;
    // The size test keeps a file named just "#", whose first and last character are the same one,
    // from counting as an autosave.
    return name.size() > 1 && name.front() == '#' && name.back() == '#';
}

// An open folder as a path inotify can watch without walking the folder's own path: the
// kernel resolves it in one step, however deep the folder lies.
std::string FdPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// The names of the folders in the open folder `dir` that matter, read at once so that no
// listing stays open while the folders below are walked.
std::vector<std::string> Subfolders(int dir) {
    std::vector<std::string> names;
    const int listing = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return names;
    DIR* stream = fdopendir(listing);
    if (stream == nullptr) {
        close(listing);
        return names;
    }
    while (const dirent* entry = readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || !IsRelevantChange(name)) continue;
        bool folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            folder = fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISDIR(info.st_mode);
        }
        if (folder) names.emplace_back(name);
    }
    closedir(stream);
    return names;
}

}  // namespace

// Each part of the path is tested, so noise in a parent folder hides everything below it:
// "src/.git/index" is rejected at its second part. Empty parts are passed over, and an empty path
// is not relevant.
bool IsRelevantChange(std::string_view relative) {
    size_t start = 0;
    while (start <= relative.size()) {
        const size_t slash = relative.find('/', start);
        const std::string_view part = relative.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!part.empty() && IsNoise(part)) return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return !relative.empty();
}

FolderWatch::FolderWatch(std::string folder) : root_(std::move(folder)) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) root_fd_ = open(root_.c_str(), kOpenFolder);
    struct stat info {};
    if (root_fd_ >= 0 && fstat(root_fd_, &info) == 0) {
        root_dev_ = info.st_dev;
        root_ino_ = info.st_ino;
        root_wd_ = Watch(root_fd_, -1, "");
    }
    if (root_wd_ < 0) {
        if (root_fd_ >= 0) close(root_fd_);
        if (fd_ >= 0) close(fd_);
        fd_ = root_fd_ = -1;
        console::PrintExitError("👀 Unable to watch the function folder");
    }
    WatchBelow(root_fd_, root_wd_);
    WatchAbove();
}

FolderWatch::~FolderWatch() {
    if (root_fd_ >= 0) close(root_fd_);
    if (fd_ >= 0) close(fd_);
}

int FolderWatch::Watch(int dir, int parent, const std::string& name) {
    const uint32_t mask = kChanges | (parent < 0 ? kGone : 0);
    int wd = inotify_add_watch(fd_, FdPath(dir).c_str(), mask);
    if (wd < 0 && errno == ENOENT) {
        // No /proc: the folder's path is walked instead (the folder was opened without
        // following a link, and the watch does not follow one either).
        const std::string path = parent < 0 ? root_ : JoinPath(PathOf(parent), name);
        wd = inotify_add_watch(fd_, path.c_str(), mask | IN_DONT_FOLLOW);
    }
    if (wd < 0) return -1;
    folders_[wd] = Folder{parent, name};
    return wd;
}

void FolderWatch::WatchBelow(int dir, int wd) {
    // Walked with a stack of its own and no path built: a folder nested thousands deep costs as
    // little per folder as a shallow one. Only the deepest levels keep their folder open, so
    // that the walk stays far below any limit on open files; a level whose folder was closed
    // opens it again through ".." of the one below on the way back up.
    struct Level {
        int fd;  // -1 while closed
        int wd;
        dev_t dev;
        ino_t ino;
        std::vector<std::string> subfolders;
        size_t next = 0;
    };
    constexpr size_t kOpenLevels = 32;
    const auto identity = [](int fd, dev_t& dev, ino_t& ino) {
        struct stat info {};
        if (fstat(fd, &info) != 0) return false;
        dev = info.st_dev;
        ino = info.st_ino;
        return true;
    };
    std::vector<Level> levels;
    std::unordered_set<int> seen = {wd};
    levels.push_back({dir, wd, 0, 0, Subfolders(dir)});
    while (!levels.empty()) {
        Level& top = levels.back();
        if (top.next == top.subfolders.size()) {
            const int fd = top.fd;
            levels.pop_back();
            if (!levels.empty() && levels.back().fd < 0) {
                // The same folder as before, or the rest of it is left: it moved meanwhile,
                // and the move is an event of its own.
                Level& parent = levels.back();
                parent.fd = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                dev_t dev = 0;
                ino_t ino = 0;
                if (parent.fd < 0 || !identity(parent.fd, dev, ino) || dev != parent.dev ||
                    ino != parent.ino) {
                    parent.next = parent.subfolders.size();
                }
            }
            if (fd != dir) close(fd);
            continue;
        }
        const std::string& name = top.subfolders[top.next++];
        const int parent_fd = top.fd;
        const int parent_wd = top.wd;
        const int child = openat(parent_fd, name.c_str(), kOpenFolder);
        if (child < 0) continue;  // gone again, or a link to a folder: never followed
        const int child_wd = Watch(child, parent_wd, name);
        Level next{child, child_wd, 0, 0, {}};
        // A folder met twice (a bind mount of a folder inside itself) is walked once.
        if (child_wd < 0 || !seen.insert(child_wd).second || !identity(child, next.dev, next.ino)) {
            close(child);
            continue;
        }
        next.subfolders = Subfolders(child);
        levels.push_back(std::move(next));
        if (levels.size() > kOpenLevels + 1) {
            Level& far = levels[levels.size() - kOpenLevels - 1];
            if (far.fd >= 0 && far.fd != dir) {
                close(far.fd);
                far.fd = -1;
            }
        }
    }
}

void FolderWatch::WatchAbove() {
    int current = dup(root_fd_);
    while (current >= 0) {
        const int parent = openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat mine {
        }, theirs{};
        const bool top = parent < 0 || fstat(current, &mine) != 0 || fstat(parent, &theirs) != 0 ||
                         (mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino);
        close(current);
        if (top) {
            if (parent >= 0) close(parent);
            return;
        }
        // Only their own moves matter; a folder that cannot be watched is checked for at the
        // start of every build instead (StillThere).
        const int wd = inotify_add_watch(fd_, FdPath(parent).c_str(), kGone | IN_ONLYDIR);
        if (wd >= 0 && !folders_.contains(wd)) above_.insert(wd);
        current = parent;
    }
}

std::string FolderWatch::PathOf(int wd) const {
    std::vector<const std::string*> names;
    for (auto it = folders_.find(wd);
         it != folders_.end() && it->second.parent >= 0 && names.size() <= folders_.size();
         it = folders_.find(it->second.parent)) {
        names.push_back(&it->second.name);
    }
    std::string path = root_;
    for (auto name = names.rbegin(); name != names.rend(); ++name) path = JoinPath(path, **name);
    return path;
}

int FolderWatch::Open(int wd) const {
    std::vector<const std::string*> names;
    auto it = folders_.find(wd);
    for (; it != folders_.end() && it->second.parent >= 0 && names.size() <= folders_.size();
         it = folders_.find(it->second.parent)) {
        names.push_back(&it->second.name);
    }
    if (it == folders_.end() || it->first != root_wd_) return -1;  // not below the top any more
    int current = dup(root_fd_);
    for (auto name = names.rbegin(); name != names.rend() && current >= 0; ++name) {
        const int next = openat(current, (*name)->c_str(), kOpenFolder);
        close(current);
        current = next;
    }
    return current;
}

void FolderWatch::WatchNew(int wd, const std::string& name) {
    const int dir = Open(wd);
    if (dir < 0) return;
    const int child = openat(dir, name.c_str(), kOpenFolder);
    close(dir);
    if (child < 0) return;
    const int child_wd = Watch(child, wd, name);
    if (child_wd >= 0) WatchBelow(child, child_wd);
    close(child);
}

void FolderWatch::Forget(int parent, const std::string& name) {
    std::unordered_map<int, std::vector<int>> children;
    int gone = -1;
    for (const auto& [wd, folder] : folders_) {
        children[folder.parent].push_back(wd);
        if (folder.parent == parent && folder.name == name) gone = wd;
    }
    if (gone < 0) return;
    std::vector<int> pending = {gone};
    while (!pending.empty()) {
        const int wd = pending.back();
        pending.pop_back();
        inotify_rm_watch(fd_, wd);
        folders_.erase(wd);
        const auto below = children.find(wd);
        if (below != children.end()) {
            pending.insert(pending.end(), below->second.begin(), below->second.end());
        }
    }
}

bool FolderWatch::StillThere() const {
    struct stat info {};
    return stat(root_.c_str(), &info) == 0 && info.st_dev == root_dev_ && info.st_ino == root_ino_;
}

Seen FolderWatch::ReadEvents() {
    bool relevant = false;
    bool moved = false;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                relevant = true;  // events were lost: anything may have changed
                moved = true;
                continue;
            }
            if (above_.contains(event->wd)) {
                if ((event->mask & kGone) != 0) moved = true;
                if ((event->mask & IN_IGNORED) != 0) above_.erase(event->wd);
                continue;
            }
            if (event->wd == root_wd_ && (event->mask & (kGone | IN_IGNORED)) != 0) moved = true;
            if ((event->mask & IN_IGNORED) != 0) {
                folders_.erase(event->wd);
                continue;
            }
            if (event->len == 0 || !folders_.contains(event->wd)) continue;
            const std::string name = event->name;  // the kernel pads it with zeros
            if (!IsRelevantChange(name)) continue;
            relevant = true;
            if ((event->mask & IN_ISDIR) == 0) continue;
            if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) WatchNew(event->wd, name);
            // Moved out, or to noise: what happens there no longer counts. Moved within, it is
            // watched anew under its new name by the event of its arrival.
            if ((event->mask & IN_MOVED_FROM) != 0) Forget(event->wd, name);
        }
    }
    // A deleted folder says so only once nothing holds it open any more (this watch does):
    // whatever happened, the path is looked at once per batch.
    if ((moved || relevant) && !StillThere()) return Seen::FolderGone;
    return relevant ? Seen::Change : Seen::Nothing;
}

}  // namespace templates
