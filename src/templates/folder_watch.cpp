/*
 * Turns inotify events on a folder tree into one answer: did anything change that matters to a
 * build. The constructor watches the tree, and the owner then polls the descriptor and calls
 * ReadEvents, which drains the queue and adds watches for new folders. Events carry only a watch
 * descriptor and a bare name, so the map from descriptor to relative folder is what turns them
 * back into paths. The same relevance test decides which folders are watched and which events
 * count.
 */
#include "templates/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "console/exit.h"
#include "templates/path.h"

namespace templates {
namespace {

// The last two are options, not events: a link is not followed, and a file that is deleted while
// still open stops causing events.
constexpr uint32_t kChanges = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE |
                              IN_MOVED_FROM | IN_MOVED_TO | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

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

std::string Child(const std::string& folder, std::string_view name) {
    return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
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
    if (fd_ >= 0) WatchTree("");
    // An empty map covers both failures: no inotify descriptor, or a root that could not be
    // watched. A folder further down that cannot be watched is simply left out.
    if (folders_.empty()) {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        console::PrintExitError("👀 Unable to watch the function folder");
    }
}

FolderWatch::~FolderWatch() {
    if (fd_ >= 0) close(fd_);
}

bool FolderWatch::WatchTree(const std::string& relative) {
    const std::string path = relative.empty() ? root_ : JoinPath(root_, relative);
    const int wd = inotify_add_watch(fd_, path.c_str(), kChanges | IN_ONLYDIR);
    if (wd < 0) return false;  // gone again, or a link to a folder: never followed
    // The watch is in place before the listing starts, so an entry made in between shows up in the
    // listing, as an event, or both. A folder already watched gets its old descriptor back, so
    // after a move inside the tree this replaces its stale path.
    folders_[wd] = relative;
    bool found = false;
    std::error_code error;
    for (std::filesystem::directory_iterator it(path, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        const std::string inside = Child(relative, name);
        if (!IsRelevantChange(inside)) continue;
        found = true;
        // is_directory follows links, so the second test is what keeps linked folders out.
        if (it->is_directory(error) && !it->is_symlink(error)) WatchTree(inside);
    }
    return found;
}

bool FolderWatch::ReadEvents() {
    bool relevant = false;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // The descriptor is non-blocking: an empty queue ends the loop with EAGAIN instead of
        // waiting.
        if (got <= 0) return relevant;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Records vary in length, and `len` includes the padding after the name: a 16-byte
            // header with "main.go" padded to 16 bytes moves `at` on by 32.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                relevant = true;  // events were lost: anything may have changed
                continue;
            }
            if ((event->mask & IN_IGNORED) != 0) {
                // The kernel has dropped this watch, for instance because the folder was deleted,
                // so its descriptor no longer stands for a path.
                folders_.erase(event->wd);
                continue;
            }
            const auto folder = folders_.find(event->wd);
            // An event without a name concerns the watched folder itself, not an entry in it.
            if (folder == folders_.end() || event->len == 0) continue;
            const std::string relative = Child(folder->second, event->name);
            if (!IsRelevantChange(relative)) continue;
            relevant = true;
            // inotify does not reach into subfolders, so a folder that is created or moved in
            // needs watches of its own, as do any folders already inside it.
            if ((event->mask & IN_ISDIR) != 0 && (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
                WatchTree(relative);
            }
        }
    }
}

}  // namespace templates
