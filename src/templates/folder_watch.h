// Watching a function folder for edits: inotify on the folder and on every folder below it,
// folders made later included, with the program's own record saves and editors' noise left out.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace templates {

// Whether a change to `relative`, a path inside the watched folder, can change what is built:
// never for the function record and its save temporaries, version-control data (.git) or
// editors' swap, backup, lock and probe files.
bool IsRelevantChange(std::string_view relative);

class FolderWatch {
  public:
    // Ends the process with "👀 Unable to watch the function folder" when it cannot watch.
    explicit FolderWatch(std::string folder);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Readable while events wait to be read (for poll).
    int Fd() const { return fd_; }

    // Reads every waiting event without blocking and watches the folders made meanwhile; true
    // when any of them is relevant.
    bool ReadEvents();

  private:
    // Watches `relative` and the folders below it; true when it found any entry, which then
    // counts as a change (it may have been written before its folder was watched).
    bool WatchTree(const std::string& relative);

    std::string root_;
    int fd_ = -1;
    std::map<int, std::string> folders_;  // watch descriptor → folder relative to the root
};

}  // namespace templates
