/*
 * Reads and changes the working directory of the whole process, turning system failures into
 * IoError.
 */
#include "current_directory.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "io_error.h"

namespace morvane::platform {

std::string CurrentDirectory() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) throw IoError(IoErrorCodeFromErrno(errno));
    // ERANGE means the path did not fit, so the buffer doubles (4096, 8192, ...) and getcwd is
    // tried again.
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

void SetCurrentDirectory(const std::string& path) {
  if (chdir(path.c_str()) != 0) throw IoError(IoErrorCodeFromErrno(errno));
}

}  // namespace morvane::platform
