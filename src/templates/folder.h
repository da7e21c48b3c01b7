// Making and removing the folders of a function and of a build.
#pragma once

#include <string>

namespace templates {

// Makes the one folder `path` (mode 0755, parents are not made). Ends the process with
// "📁 Failed to create folder" when it cannot, also when the folder already exists.
void CreateFolder(const std::string& path);

// Removes `path` and everything below it, symbolic links as links. Errors are ignored.
void Remove(const std::string& path);

// The folder the process works in; empty (meaning relative paths) when it is gone.
std::string WorkingFolder();

}  // namespace templates
