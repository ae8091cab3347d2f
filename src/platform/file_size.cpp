/*
 * Opens a directory entry and asks the resulting descriptor, not the name again, for type and
 * size, so both answers concern the file that was actually opened.
 */
#include "platform/file_size.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace morvane::platform {

FileSizeResult ReadFileSize(const Directory& dir, const char* name) {
  const int fd = openat(dir.descriptor(), name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // errno is read at once, before another call can change it.
  if (fd < 0) return {FileSizeResult::Status::OpenFailed, 0, errno};
  struct stat st;
  FileSizeResult result{FileSizeResult::Status::NotRegularFile};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    result = {FileSizeResult::Status::Size, static_cast<std::uint64_t>(st.st_size)};
  close(fd);
  return result;
}

}  // namespace morvane::platform
