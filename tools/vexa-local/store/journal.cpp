#include "store/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "http/json_body.h"
#include "http/replies.h"

namespace local::store {
namespace {

namespace fs = std::filesystem;

// Below this the journal is never folded into the snapshot: rewriting a small file often would
// cost more than reading a few extra lines at start.
constexpr std::size_t kMinJournalBytes = 1024 * 1024;

std::runtime_error Failure(const std::string& what, const std::string& path) {
    return std::runtime_error("cannot " + what + " " + path + ": " + std::strerror(errno));
}

fs::path FolderOf(const std::string& path) {
    fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

constexpr std::string_view kTemporaryMark = ".vexa-local-tmp.";

// ".NAME.vexa-local-tmp." followed by the six characters mkstemp puts in place of XXXXXX: a
// name no one else would choose, so that start-up removes only what a server left.
std::string TemporaryPrefix(const std::string& path) {
    std::string prefix = ".";
    prefix += fs::path(path).filename().string();
    prefix += kTemporaryMark;
    return prefix;
}

bool IsOurTemporary(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Only the server holding the lock writes temporaries, so any left now belong to a dead one.
// Only plain files of this user go: a link or a folder of that name is not one of ours.
void RemoveStaleTemporaries(const std::string& path) {
    auto folder = FolderOf(path);
    auto prefix = TemporaryPrefix(path);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (auto* entry = readdir(dir)) {
        if (!IsOurTemporary(entry->d_name, prefix)) continue;
        struct stat info {};
        if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_uid == geteuid()) {
            unlinkat(dirfd(dir), entry->d_name, 0);
        }
    }
    closedir(dir);
}

// The file a path names once symbolic links are followed, so that the snapshot replaces the
// file and not the link. A link to a missing file names where the file is to be made.
std::string FollowLinks(const std::string& path) {
    fs::path current = path;
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(current, error))) return current.string();
        auto next = fs::read_symlink(current, error);
        if (error) return current.string();
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    errno = ELOOP;
    throw Failure("open", path);
}

void WriteAll(int fd, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure("write", path);
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string ReadAll(int fd, const std::string& path) {
    std::string contents;
    char chunk[65536];
    for (off_t offset = 0;;) {
        ssize_t n = pread(fd, chunk, sizeof chunk, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure("read", path);
        if (n == 0) return contents;
        contents.append(chunk, static_cast<std::size_t>(n));
        offset += n;
    }
}

// Opens and locks the file at `path`. Another server may swap a new snapshot in between the
// open and the lock; the lock only counts when it is on the file the path names now.
int OpenLocked(const std::string& target, const std::string& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = open(target.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) throw Failure("write", path);
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int error = errno;
            close(fd);
            if (error == EWOULDBLOCK) {
                throw std::runtime_error(path +
                                         " is in use by another vexa-local; stop it first or "
                                         "choose another --data file");
            }
            errno = error;
            throw Failure("lock", path);
        }
        struct stat opened {};
        struct stat named {};
        if (fstat(fd, &opened) == 0 && stat(target.c_str(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            return fd;
        }
        close(fd);
    }
    throw std::runtime_error("cannot lock " + path + ": it keeps being replaced");
}

// Parses the file: a snapshot line, then change lines. A last change line without its line end
// is a write cut short, and left out; the next snapshot drops it from the file.
// `complete` is set to the bytes up to the last whole line.
void Parse(const std::string& contents, const std::string& path, State& state,
           std::size_t& snapshotBytes, std::size_t& complete) {
    auto bad = [&](const std::string& why) {
        return std::runtime_error(path + " is not a vexa-local data file: " + why);
    };
    state = State{};
    snapshotBytes = 0;
    complete = contents.size();
    std::size_t start = 0;
    for (std::size_t lineNumber = 1; start < contents.size(); ++lineNumber) {
        auto end = contents.find('\n', start);
        if (end == std::string::npos) {
            if (lineNumber > 1) {
                complete = start;
                return;
            }
            end = contents.size();
        }
        auto line = std::string_view(contents).substr(start, end - start);
        // The file is the server's own: a snapshot may hold any number of records.
        auto value = json_body::Parse(line, json_body::kUnbounded);
        if (!value) {
            if (lineNumber == 1) throw std::runtime_error(path + " is not valid JSON");
            throw bad("line " + std::to_string(lineNumber) + " is not valid JSON");
        }
        try {
            if (lineNumber == 1) {
                state = FromJson(*value);
                snapshotBytes = end + 1;
            } else {
                if (!value->is_object() || !value->contains("changes") ||
                    !value->at("changes").is_array()) {
                    throw std::runtime_error("expected a list of changes");
                }
                for (const auto& change : value->at("changes")) Apply(state, change);
            }
        } catch (const std::runtime_error& error) {
            if (lineNumber == 1) throw bad(error.what());
            throw bad("line " + std::to_string(lineNumber) + ": " + error.what());
        }
        start = end + 1;
    }
}

bool JournalOutweighsSnapshot(const DataFile& file) {
    return file.size - file.snapshotBytes >= std::max(kMinJournalBytes, file.snapshotBytes);
}

// The file just replaced by a new snapshot: closed (which ends its lock) unless a hard link
// still names it, so that a server started on that name finds it locked.
void Retire(DataFile& file, int replaced) {
    struct stat info {};
    if (fstat(replaced, &info) == 0 && info.st_nlink > 0) {
        file.replaced.push_back(replaced);
    } else {
        close(replaced);
    }
}

void SyncFolder(const std::string& path) {
    int fd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Writes the whole state to a new file, locks it, and puts it in the place of the old one.
void Compact(const State& state, DataFile& file) {
    std::string text = replies::Dump(ToJson(state)) + "\n";
    std::string temporary = (FolderOf(file.target) / (TemporaryPrefix(file.target) + "XXXXXX"));
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) throw Failure("write", file.path);
    try {
        WriteAll(fd, text, file.path);
        if (fchmod(fd, 0600) != 0) throw Failure("write", file.path);
        if (fsync(fd) != 0) throw Failure("sync", file.path);
        // Locked before it carries the name, so that no second server can take it meanwhile.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) throw Failure("lock", file.path);
        if (fcntl(fd, F_SETFL, O_APPEND) != 0) throw Failure("write", file.path);
        if (rename(temporary.c_str(), file.target.c_str()) != 0) {
            throw Failure("replace", file.path);
        }
    } catch (...) {
        close(fd);
        unlink(temporary.c_str());
        throw;
    }
    SyncFolder(file.target);
    Retire(file, file.fd);
    file.fd = fd;
    file.size = text.size();
    file.snapshotBytes = text.size();
}

std::string ReadPrefix(int fd, std::size_t bytes, const std::string& path, std::size_t from = 0) {
    std::string contents(bytes - from, '\0');
    for (std::size_t done = 0; done < contents.size();) {
        ssize_t n = pread(fd, contents.data() + done, contents.size() - done,
                          static_cast<off_t>(from + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Failure("read", path);
        done += static_cast<std::size_t>(n);
    }
    return contents;
}

// Makes the new snapshot from what the file holds up to `upTo` (read through `fd`, a copy of
// the file's descriptor) without the store's lock, then takes the lock only to add the changes
// written since and put the new file in place.
void CompactInBackground(Store& store, int fd, std::size_t upTo) {
    auto& file = *store.file;
    std::string temporary = (FolderOf(file.target) / (TemporaryPrefix(file.target) + "XXXXXX"));
    int out = -1;
    try {
        State state;
        std::size_t snapshotBytes = 0;
        std::size_t complete = 0;
        Parse(ReadPrefix(fd, upTo, file.path), file.path, state, snapshotBytes, complete);
        std::string text = replies::Dump(ToJson(state)) + "\n";
        state = State{};
        if (file.closing) throw std::runtime_error("");
        out = mkostemp(temporary.data(), O_CLOEXEC);
        if (out < 0) throw Failure("write", file.path);
        WriteAll(out, text, file.path);
        if (fchmod(out, 0600) != 0) throw Failure("write", file.path);
        if (fsync(out) != 0) throw Failure("sync", file.path);

        std::lock_guard lock(store.mutex);
        auto since = ReadPrefix(fd, file.size, file.path, upTo);
        WriteAll(out, since, file.path);
        if (fdatasync(out) != 0) throw Failure("sync", file.path);
        // Locked before it carries the name, so that no second server can take it meanwhile.
        if (flock(out, LOCK_EX | LOCK_NB) != 0) throw Failure("lock", file.path);
        if (fcntl(out, F_SETFL, O_APPEND) != 0) throw Failure("write", file.path);
        if (rename(temporary.c_str(), file.target.c_str()) != 0) {
            throw Failure("replace", file.path);
        }
        SyncFolder(file.target);
        Retire(file, file.fd);
        file.fd = out;
        file.size = text.size() + since.size();
        file.snapshotBytes = text.size();
        file.compacting = false;
    } catch (const std::exception& error) {
        if (out >= 0) {
            close(out);
            unlink(temporary.c_str());
        }
        // The journal still holds everything; folding it in can wait for a later change.
        if (!file.closing) std::cerr << "vexa-local: " << error.what() << std::endl;
        std::lock_guard lock(store.mutex);
        file.compacting = false;
    }
    close(fd);
}

void StartCompaction(Store& store, DataFile& file) {
    if (file.compacting) return;
    if (file.compactor.joinable()) file.compactor.join();
    int fd = dup(file.fd);
    if (fd < 0) return;
    file.compacting = true;
    try {
        file.compactor =
            std::thread([&store, fd, upTo = file.size] { CompactInBackground(store, fd, upTo); });
    } catch (const std::system_error&) {
        file.compacting = false;
        close(fd);
    }
}

}  // namespace

void Open(Store& store, DataFile& file, const std::string& path) {
    file.path = path;
    file.target = FollowLinks(path);
    file.fd = OpenLocked(file.target, path);
    try {
        auto contents = ReadAll(file.fd, path);
        std::size_t complete = 0;
        Parse(contents, path, store.state, file.snapshotBytes, complete);
        if (complete < contents.size()) {
            std::cerr << "vexa-local: " << path << ": the last change ("
                      << contents.size() - complete
                      << " bytes) has no line end: it was cut short and is left out" << std::endl;
            if (ftruncate(file.fd, static_cast<off_t>(complete)) != 0) throw Failure("write", path);
        }
        file.size = complete;
        RemoveStaleTemporaries(file.target);
        if (file.snapshotBytes == 0 || file.snapshotBytes > file.size) {
            // New, or a snapshot without its line end: changes cannot be appended to it.
            Compact(store.state, file);
        } else if (JournalOutweighsSnapshot(file)) {
            try {
                Compact(store.state, file);
            } catch (const std::exception& error) {
                // The journal holds everything; folding it in can wait for a later change.
                std::cerr << "vexa-local: " << error.what() << std::endl;
            }
        }
    } catch (...) {
        Close(file);
        throw;
    }
    store.file = &file;
}

void Close(DataFile& file) {
    file.closing = true;
    if (file.compactor.joinable()) file.compactor.join();
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
    for (int replaced : file.replaced) close(replaced);
    file.replaced.clear();
}

void Commit(Store& store, const Changes& changes) {
    if (!store.file || changes.Empty()) return;
    auto& file = *store.file;
    std::string line = replies::Dump({{"changes", changes.list}}) + "\n";
    try {
        WriteAll(file.fd, line, file.path);
        if (fdatasync(file.fd) != 0) throw Failure("sync", file.path);
    } catch (const std::exception&) {
        // Back to what the file holds: the last change that reached it in full.
        if (ftruncate(file.fd, static_cast<off_t>(file.size)) == 0) {
            try {
                std::size_t complete = 0;
                Parse(ReadAll(file.fd, file.path), file.path, store.state, file.snapshotBytes,
                      complete);
            } catch (const std::exception& error) {
                std::cerr << "vexa-local: " << error.what() << std::endl;
            }
        }
        throw;
    }
    file.size += line.size();
    if (JournalOutweighsSnapshot(file)) StartCompaction(store, file);
}

}  // namespace local::store
