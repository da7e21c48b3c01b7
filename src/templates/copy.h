// Copies out of the template store into the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace templates {

// A file the copy could not write, and why.
struct CopyFailure {
    std::string path;
    std::error_code error;
};

// Copies the starter template of `code` ("template/<code>") into `target`. A folder of the same
// name already there ends the copy silently at that folder; a file that cannot be written ends
// it too and is returned, so that a half-written function is never reported as made. A symbolic
// link in place of a file is never written through (ELOOP).
std::optional<CopyFailure> CopyTemplate(std::string_view code, const std::string& target);

// The paths below `target` (relative to it, "src/lib.rs") where CopyTemplate would write and
// something already stands: a file, a folder, a link. Empty when the copy would make everything
// afresh.
std::vector<std::string> TemplateEntriesPresent(std::string_view code, const std::string& target);

// Copies the runtime wrapper of `code` ("source/<code>") into the build directory `target`,
// with the same rules as CopyTemplate.
std::optional<CopyFailure> CopySource(std::string_view code, const std::string& target);

// The line that reports a failed copy.
std::string DescribeFailure(const CopyFailure& failure);

// The shared copier: makes each folder below `root` (mode 0755, no parents, an existing folder
// is an error) and writes each file without its ".stub" suffix (mode 0660 when created, an
// existing file is overwritten, a link in its place is not followed). Stops at the first failure
// and returns it, with the path it concerns in `failed_path` when given.
std::error_code copyEmbed(std::string_view root, const std::string& target,
                          std::string* failed_path = nullptr);

}  // namespace templates
