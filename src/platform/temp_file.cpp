#include "temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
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
  // The name is deleted again before the compaction service creates the
  // file, so a later call could be handed the same free number while the
  // first is still in use. Each call of this process therefore starts one
  // number further on; the clock and the process id keep processes apart.
  static const unsigned processStart = static_cast<unsigned>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^ getpid());
  static std::atomic<unsigned> calls{0};
  unsigned start = (processStart + calls.fetch_add(1)) % kNumbers;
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
