#pragma once
// The data file. Its first line is a snapshot of the whole state; each later line holds what one
// request changed. A change costs one append and one fdatasync whatever the size of the state,
// and the file is rewritten as a fresh snapshot (temporary file, fsync, rename) once the changes
// outweigh the snapshot. A line cut short by a crash was never acknowledged and is dropped.
//
// The file stays locked (flock) while the server runs, so that a second server refuses it
// instead of overwriting what the first one acknowledged.
#include <cstddef>
#include <string>

#include "records.h"
#include "store.h"

namespace local::store {

struct DataFile {
    std::string path;
    int fd = -1;
    std::size_t size = 0;           // bytes written and synced
    std::size_t snapshotBytes = 0;  // of the first line
};

// Locks the file (creating it when missing), removes temporaries a killed server left beside
// it, loads it into `store` and rewrites it as one snapshot. Throws std::runtime_error with a
// message for the user; the file is left as it was when it cannot be read.
void Open(Store& store, DataFile& file, const std::string& path);
void Close(DataFile& file);

// Writes the changes to the data file before the caller answers (nothing without one). When they
// cannot be written, the state goes back to what the file holds and std::runtime_error is thrown.
void Commit(Store& store, const Changes& changes);

}  // namespace local::store
