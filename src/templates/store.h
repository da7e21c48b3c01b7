// The template tree carried inside the program: runtime wrappers under "source/<code>" and
// starter templates under "template/<code>", every stored file named "<name>.stub".
#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <system_error>

namespace templates {

enum class EntryKind { Folder, File };

struct Entry {
    std::string_view path;  // "/"-separated, relative to the store's top, e.g. "template/go"
    EntryKind kind;
    std::string_view bytes;  // a file's whole content; empty for folders
};

// Every entry in walk order: depth first, names of a folder in byte order, a folder before its
// contents.
std::span<const Entry> Entries();

// The entry at `path`, or nullptr.
const Entry* Find(std::string_view path);

// Calls `visit` on `root` and then on everything below it, in walk order. Stops at the first
// error `visit` returns and gives it back; a root that is not in the store is an error too.
using Visitor = std::function<std::error_code(const Entry&)>;
std::error_code Walk(std::string_view root, const Visitor& visit);

// Walk over `entries`, which must be in walk order; the store's own walk uses Entries().
std::error_code Walk(std::span<const Entry> entries, std::string_view root, const Visitor& visit);

}  // namespace templates
