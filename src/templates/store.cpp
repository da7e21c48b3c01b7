/*
 * Answers lookups and subtree walks from one flat, ordered span of entries, with no tree built in
 * memory. Lookup and walk both scan from the front for an exact path, and a walk then reads on
 * until the first entry outside the subtree.
 */
#include "templates/store.h"

#include "templates/store_data.h"

namespace templates {

namespace {

bool IsBelow(std::string_view path, std::string_view root) {
    // The slash test keeps siblings apart: "template/go/x" is below "template/go", "template/gold"
    // is not. The size test comes first so that the index stays in range.
    return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

}  // namespace

std::span<const Entry> Entries() {
    return EmbeddedEntries();
}

const Entry* Find(std::string_view path) {
    for (const Entry& entry : Entries()) {
        if (entry.path == path) return &entry;
    }
    return nullptr;
}

std::error_code Walk(std::string_view root, const Visitor& visit) {
    return Walk(Entries(), root, visit);
}

std::error_code Walk(std::span<const Entry> entries, std::string_view root, const Visitor& visit) {
    const Entry* top = nullptr;
    for (const Entry& entry : entries) {
        if (entry.path == root) {
            top = &entry;
            break;
        }
    }
    if (top == nullptr) return std::make_error_code(std::errc::no_such_file_or_directory);
    // The entries are stored in walk order, so a subtree is the run that follows its root.
    for (const Entry* entry = top; entry != entries.data() + entries.size(); ++entry) {
        if (entry != top && !IsBelow(entry->path, root)) break;
        if (std::error_code error = visit(*entry)) return error;
    }
    return {};
}

}  // namespace templates
