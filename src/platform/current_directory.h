#ifndef MORVANE_PLATFORM_CURRENT_DIRECTORY_H
#define MORVANE_PLATFORM_CURRENT_DIRECTORY_H

#include <string>

namespace morvane::platform {

// The process's current directory as the system reports it: an absolute
// path without a trailing separator, except for the root "/".
// Throws IoError when the system cannot report it (the directory was removed).
std::string CurrentDirectory();

// Makes `path` the process's current directory.
// Throws IoError with the code mapped from errno when that fails; the
// current directory is then unchanged.
void SetCurrentDirectory(const std::string& path);

}  // namespace morvane::platform

#endif
