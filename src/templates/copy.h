// Copies out of the template store into the file system.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace templates {

// Copies the starter template of `code` ("template/<code>") into `target`. Reports nothing: the
// copy ends silently at the first entry it cannot write.
void CopyTemplate(std::string_view code, const std::string& target);

// Copies the runtime wrapper of `code` ("source/<code>") into the build directory `target`,
// with the same silence as CopyTemplate.
void CopySource(std::string_view code, const std::string& target);

// The shared copier: makes each folder below `root` (mode 0755, no parents, an existing folder
// is an error) and writes each file without its ".stub" suffix (mode 0660 when created, an
// existing file is overwritten). Stops at the first failure and returns it.
std::error_code copyEmbed(std::string_view root, const std::string& target);

}  // namespace templates
