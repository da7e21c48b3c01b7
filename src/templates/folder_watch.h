// Watching a function folder for edits: inotify on the folder and on every folder below it,
// folders made later included, with the program's own record saves and editors' noise left out.
// The folder itself is watched for being moved away or deleted, its parents for being moved.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace templates {

// Whether a change to `relative`, a path inside the watched folder, can change what is built:
// never for the function record and its save temporaries, version-control data (.git) or
// editors' swap, backup, lock and probe files.
bool IsRelevantChange(std::string_view relative);

// What the events read at once amount to.
enum class Seen { Nothing, Change, FolderGone };

class FolderWatch {
  public:
    // Ends the process with "👀 Unable to watch the function folder" when it cannot watch.
    explicit FolderWatch(std::string folder);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Readable while events wait to be read (for poll).
    int Fd() const { return fd_; }

    // Reads every waiting event without blocking and watches the folders made meanwhile.
    // FolderGone once the folder's path no longer leads to the folder watched.
    Seen ReadEvents();

    // Whether the folder's path still leads to the folder being watched.
    bool StillThere() const;

    // The folders watched, the top one included.
    size_t Folders() const { return folders_.size(); }

  private:
    // A watched folder by its parent's watch and its name: paths are made only when needed,
    // so that a deep tree costs memory in proportion to its folders, not to their depth.
    struct Folder {
        int parent;  // -1 for the top
        std::string name;
    };

    // Watches the open folder `dir` (its own watch is `wd`) and every folder below it.
    void WatchBelow(int dir, int wd);
    // Watches the open folder `dir`, called `name` in the folder of `parent`; -1 on failure.
    int Watch(int dir, int parent, const std::string& name);
    // The folders above the top, for their moves.
    void WatchAbove();
    // The folder of watch `wd`, opened by name from the top down; -1 when it is not there.
    int Open(int wd) const;
    // The path of watch `wd`, for a system without /proc.
    std::string PathOf(int wd) const;
    // A new folder `name` in the folder of `wd`, and everything in it.
    void WatchNew(int wd, const std::string& name);
    // No longer watches the folder `name` in the folder of `parent`, nor anything in it.
    void Forget(int parent, const std::string& name);

    std::string root_;
    int fd_ = -1;
    int root_fd_ = -1;
    int root_wd_ = -1;
    dev_t root_dev_ = 0;
    ino_t root_ino_ = 0;
    std::unordered_map<int, Folder> folders_;
    std::unordered_set<int> above_;  // watches of the folders above the top
};

}  // namespace templates
