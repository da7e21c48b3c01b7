#include "templates/copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "templates/path.h"
#include "templates/store.h"
#include "util/write_all.h"

namespace templates {

namespace {

constexpr std::string_view kStubSuffix = ".stub";

std::error_code LastError() {
    return {errno, std::generic_category()};
}

std::string WithoutStub(std::string path) {
    const std::size_t name = path.rfind('/') + 1;  // npos + 1 == 0 when there is no folder
    if (path.size() - name >= kStubSuffix.size() && path.ends_with(kStubSuffix)) {
        path.resize(path.size() - kStubSuffix.size());
    }
    return path;
}

std::error_code WriteWhole(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0) return LastError();
    std::error_code error;
    if (!util::WriteAll(fd, bytes)) error = LastError();
    if (::close(fd) != 0 && !error) error = LastError();
    return error;
}

}  // namespace

std::error_code copyEmbed(std::string_view root, const std::string& target) {
    return Walk(root, [&](const Entry& entry) -> std::error_code {
        std::string_view rest = entry.path;
        if (rest.starts_with(root)) rest.remove_prefix(root.size());
        if (rest.empty()) return {};
        const std::string destination = JoinPath(target, rest);
        if (entry.kind == EntryKind::Folder) {
            if (::mkdir(destination.c_str(), 0755) != 0) return LastError();
            return {};
        }
        return WriteWhole(WithoutStub(destination), entry.bytes);
    });
}

void CopyTemplate(std::string_view code, const std::string& target) {
    (void)copyEmbed("template/" + std::string(code), target);
}

void CopySource(std::string_view code, const std::string& target) {
    (void)copyEmbed("source/" + std::string(code), target);
}

}  // namespace templates
