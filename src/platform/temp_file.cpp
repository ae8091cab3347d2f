#include "temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace morvane::platform {

std::string TempDirectory() {
  const char* fromEnvironment = std::getenv("TMPDIR");
  std::string directory = fromEnvironment && *fromEnvironment ? fromEnvironment : "/tmp";
  if (directory.back() != '/') directory += '/';
  return directory;
}

std::string CreateTempFile(const std::string& directory, const std::string& prefix) {
  constexpr unsigned kNumbers = 0xFFFF;
  auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  unsigned start = static_cast<unsigned>(ticks ^ getpid()) % kNumbers;
  for (unsigned tried = 0; tried < kNumbers; ++tried) {
    unsigned number = (start + tried) % kNumbers + 1;  // 1 to FFFF
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%X.TMP", number);
    std::string path = directory + prefix.substr(0, 3) + suffix;
    int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return path;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace morvane::platform
