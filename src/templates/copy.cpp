#include "templates/copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "console/visible.h"
#include "templates/path.h"
#include "templates/store.h"
#include "util/write_all.h"

namespace templates {

namespace {

constexpr std::string_view kStubSuffix = ".stub";

std::error_code LastError() {
    return {errno, std::generic_category()};
}

// Only a final ".stub" goes: "go.mod.stub" becomes "go.mod", while "a.stub.txt" stays as it is.
std::string WithoutStub(std::string path) {
    const std::size_t name = path.rfind('/') + 1;  // npos + 1 == 0 when there is no folder
    if (path.size() - name >= kStubSuffix.size() && path.ends_with(kStubSuffix)) {
        path.resize(path.size() - kStubSuffix.size());
    }
    return path;
}

std::error_code WriteWhole(const std::string& path, std::string_view bytes) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd < 0) return LastError();
    std::error_code error;
    if (!util::WriteAll(fd, bytes)) error = LastError();
    // close is checked because some file systems report a failed write only there. An earlier
    // error is kept, since it is nearer the cause.
    if (::close(fd) != 0 && !error) error = LastError();
    return error;
}

}  // namespace

std::error_code copyEmbed(std::string_view root, const std::string& target,
                          std::string* failed_path) {
    return Walk(root, [&](const Entry& entry) -> std::error_code {
        std::string_view rest = entry.path;
        if (rest.starts_with(root)) rest.remove_prefix(root.size());
        // With the root "template/go", the entry "template/go/main.go.stub" leaves
        // "/main.go.stub". The root itself leaves nothing and is skipped, so `target` must already
        // exist.
        if (rest.empty()) return {};
        std::string destination = JoinPath(target, rest);
        std::error_code error;
        if (entry.kind == EntryKind::Folder) {
            // mkdir makes no parents, so Walk has to hand over a folder before its contents.
            if (::mkdir(destination.c_str(), 0755) != 0) error = LastError();
        } else {
            destination = WithoutStub(std::move(destination));
            error = WriteWhole(destination, entry.bytes);
        }
        if (error && failed_path != nullptr) *failed_path = destination;
        return error;
    });
}

namespace {

std::optional<CopyFailure> CopySubtree(const std::string& root, const std::string& target) {
    CopyFailure failure;
    failure.error = copyEmbed(root, target, &failure.path);
    // A folder of the same name ends the copy quietly: that is how a copy over an existing
    // function behaves. A code with no folder in the store copies nothing, and callers check
    // codes first. Anything else means files the function needs were not written.
    if (!failure.error || failure.error == std::errc::file_exists || failure.path.empty()) {
        return std::nullopt;
    }
    return failure;
}

}  // namespace

std::optional<CopyFailure> CopyTemplate(std::string_view code, const std::string& target) {
    return CopySubtree("template/" + std::string(code), target);
}

std::vector<std::string> TemplateEntriesPresent(std::string_view code, const std::string& target) {
    const std::string root = "template/" + std::string(code);
    std::vector<std::string> present;
    (void)Walk(root, [&](const Entry& entry) -> std::error_code {
        std::string_view rest = entry.path;
        rest.remove_prefix(std::min(root.size(), rest.size()));
        if (rest.starts_with('/')) rest.remove_prefix(1);
        if (rest.empty()) return {};
        const std::string name =
            entry.kind == EntryKind::File ? WithoutStub(std::string(rest)) : std::string(rest);
        struct stat info;
        if (::lstat(JoinPath(target, name).c_str(), &info) == 0) present.push_back(name);
        return {};
    });
    return present;
}

std::optional<CopyFailure> CopySource(std::string_view code, const std::string& target) {
    return CopySubtree("source/" + std::string(code), target);
}

std::string DescribeFailure(const CopyFailure& failure) {
    // O_NOFOLLOW in WriteWhole reports a link as ELOOP, whose standard text about too many levels
    // would mislead the user.
    const std::string reason = failure.error == std::errc::too_many_symbolic_link_levels
                                   ? "it is a symbolic link"
                                   : failure.error.message();
    return "📄 Unable to write " + console::Visible(failure.path) + " (" + reason + ")";
}

}  // namespace templates
