// A build folder owned by this process: made fresh under "<tmp>/vx" beside a lock that the
// process holds while it lives, so that a later run can tell a folder left behind by an ended
// run from one still in use, and remove it.
#pragma once

#include <string>

namespace templates {

class BuildFolder {
  public:
    // Removes abandoned folders first (SweepAbandoned), then makes a new one as GetTempDir does,
    // ending the process the same way when none can be made.
    BuildFolder();
    ~BuildFolder();
    BuildFolder(const BuildFolder&) = delete;
    BuildFolder& operator=(const BuildFolder&) = delete;

    const std::string& Path() const { return path_; }

    // Removes the folder and its lock now; later calls and the destructor then do nothing.
    void Remove();

  private:
    std::string path_;
    int lock_fd_ = -1;
};

// Removes every build folder under "<tmp>/vx" whose lock no process holds, with its lock. Only
// entries of this user are looked at; a folder without a lock is never taken for abandoned.
void SweepAbandoned();

}  // namespace templates
