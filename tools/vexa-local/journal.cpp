#include "journal.h"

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
#include <stdexcept>

#include "json_body.h"
#include "replies.h"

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

// ".NAME." followed by the six characters mkstemp puts in place of XXXXXX.
std::string TemporaryPrefix(const std::string& path) {
    std::string prefix = ".";
    prefix += fs::path(path).filename().string();
    prefix += '.';
    return prefix;
}

bool IsOurTemporary(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Only the server holding the lock writes temporaries, so any left now belong to a dead one.
void RemoveStaleTemporaries(const std::string& path) {
    auto folder = FolderOf(path);
    auto prefix = TemporaryPrefix(path);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (auto* entry = readdir(dir)) {
        if (IsOurTemporary(entry->d_name, prefix)) unlinkat(dirfd(dir), entry->d_name, 0);
    }
    closedir(dir);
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
int OpenLocked(const std::string& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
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
        if (fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            return fd;
        }
        close(fd);
    }
    throw std::runtime_error("cannot lock " + path + ": it keeps being replaced");
}

// Parses the file: a snapshot line, then change lines. A last change line without its line end
// is a write cut short, and left out; the next snapshot drops it from the file.
void Parse(const std::string& contents, const std::string& path, State& state,
           std::size_t& snapshotBytes) {
    auto bad = [&](const std::string& why) {
        return std::runtime_error(path + " is not a vexa-local data file: " + why);
    };
    state = State{};
    snapshotBytes = 0;
    std::size_t start = 0;
    for (std::size_t lineNumber = 1; start < contents.size(); ++lineNumber) {
        auto end = contents.find('\n', start);
        if (end == std::string::npos) {
            if (lineNumber > 1) return;
            end = contents.size();
        }
        auto line = std::string_view(contents).substr(start, end - start);
        auto value = json_body::Parse(line);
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

void SyncFolder(const std::string& path) {
    int fd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Writes the whole state to a new file, locks it, and puts it in the place of the old one.
void Compact(const State& state, DataFile& file) {
    std::string text = replies::Dump(ToJson(state)) + "\n";
    std::string temporary = (FolderOf(file.path) / (TemporaryPrefix(file.path) + "XXXXXX"));
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) throw Failure("write", file.path);
    try {
        WriteAll(fd, text, file.path);
        if (fchmod(fd, 0600) != 0) throw Failure("write", file.path);
        if (fsync(fd) != 0) throw Failure("sync", file.path);
        // Locked before it carries the name, so that no second server can take it meanwhile.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) throw Failure("lock", file.path);
        if (fcntl(fd, F_SETFL, O_APPEND) != 0) throw Failure("write", file.path);
        if (rename(temporary.c_str(), file.path.c_str()) != 0) {
            throw Failure("replace", file.path);
        }
    } catch (...) {
        close(fd);
        unlink(temporary.c_str());
        throw;
    }
    SyncFolder(file.path);
    close(file.fd);
    file.fd = fd;
    file.size = text.size();
    file.snapshotBytes = text.size();
}

}  // namespace

void Open(Store& store, DataFile& file, const std::string& path) {
    file.path = path;
    file.fd = OpenLocked(path);
    try {
        RemoveStaleTemporaries(path);
        auto contents = ReadAll(file.fd, path);
        Parse(contents, path, store.state, file.snapshotBytes);
        Compact(store.state, file);
    } catch (...) {
        Close(file);
        throw;
    }
    store.file = &file;
}

void Close(DataFile& file) {
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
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
                Parse(ReadAll(file.fd, file.path), file.path, store.state, file.snapshotBytes);
            } catch (const std::exception& error) {
                std::cerr << "vexa-local: " << error.what() << std::endl;
            }
        }
        throw;
    }
    file.size += line.size();
    if (file.size - file.snapshotBytes < std::max(kMinJournalBytes, file.snapshotBytes)) return;
    try {
        Compact(store.state, file);
    } catch (const std::exception& error) {
        // The journal still holds everything; folding it in can wait for the next change.
        std::cerr << "vexa-local: " << error.what() << std::endl;
    }
}

}  // namespace local::store
