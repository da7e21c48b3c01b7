// Reading and replacing whole files.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace config {

// Sealed records are a few hundred bytes; nothing larger is one of ours.
inline constexpr size_t kMaxSealedFile = 1024 * 1024;

// The whole content of `path`, or empty when it cannot be read, is not a regular file (a FIFO,
// a device such as /dev/zero) or is larger than kMaxSealedFile.
std::optional<std::string> ReadWholeFile(const std::string& path);

// How long a replaced file must last. Kept: the rename is made durable too, so that after a
// crash the new content is there. Remade: the content is one the program makes again on its
// next start when the file is missing, so a crash may undo the rename (never leave a damaged
// file) and the folder is not synced.
enum class Durability { Kept, Remade };

// Replaces `path` with `bytes` and permission bits `mode` so that a crash, a kill or a full disk
// never leaves a damaged file: the bytes go to a temporary file in the same folder, which is
// flushed to disk and renamed over the old one. On failure the old file stays as it was. The
// temporary is "<path>.tmp"; saves in one folder take turns on a lock on the folder (waiting up
// to 10 s), so another save or a cleaner beside this one never makes it fail.
bool ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode,
                 Durability durability = Durability::Kept);

// What keeps a save of `path` from writing when ReplaceFile failed: a few words naming it (a
// folder standing under the temporary's name, a folder that cannot be written), empty when it is
// nothing that stays in the way.
std::string SaveObstacle(const std::string& path);

// Removes the temporary of `path` that a save left behind when it was killed: a file of this
// user while no save runs in its folder. Called on loading a record, so a temporary holding a
// sealed key lasts no longer than until the next command; it costs one open() when there is
// none.
void RemoveAbandonedTemporaries(const std::string& path);

}  // namespace config
