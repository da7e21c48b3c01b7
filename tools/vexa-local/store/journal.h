#pragma once
// The data file. Its first line is a snapshot of the whole state; each later line holds what one
// request changed. A change costs one append and one fdatasync whatever the size of the state,
// and the file is rewritten as a fresh snapshot (temporary file, fsync, rename) once the changes
// outweigh the snapshot, away from the store's lock. A line cut short by a crash was never
// acknowledged and is dropped.
//
// The file stays locked (flock) while the server runs, so that a second server refuses it
// instead of overwriting what the first one acknowledged. A snapshot puts a new file in the old
// one's place; the old one stays open and locked as long as another name (a hard link) leads to
// it, so that no second server starts on that name either.
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "store/records.h"
#include "store/state.h"

namespace local::store {

struct DataFile {
    std::string path;    // as the user named it, for messages
    std::string target;  // the file itself, after following symbolic links
    int fd = -1;
    std::vector<int> replaced;      // earlier files still named elsewhere, held locked
    std::size_t size = 0;           // bytes written and synced
    std::size_t snapshotBytes = 0;  // of the first line
    // Folding the journal into a new snapshot runs on a thread of its own, so that requests
    // wait only for the few lines written meanwhile, not for the whole state to be written.
    std::thread compactor;
    bool compacting = false;  // under the store's lock
    std::atomic<bool> closing{false};
};

// Locks the file (creating it when missing), loads it into `store`, then removes temporaries a
// killed server left beside it. The file is rewritten as one snapshot only when it needs to be
// (new, or a journal that outweighs its snapshot), so that a server on a full disk still starts
// and serves what it holds. A symbolic link is followed and kept. Throws std::runtime_error with
// a message for the user; the file is left as it was when it cannot be read.
void Open(Store& store, DataFile& file, const std::string& path);
// Waits for a compaction under way (one not yet near its end is given up).
void Close(DataFile& file);

// Writes the changes to the data file before the caller answers (nothing without one). When they
// cannot be written, the state goes back to what the file holds and std::runtime_error is thrown.
void Commit(Store& store, const Changes& changes);

}  // namespace local::store
