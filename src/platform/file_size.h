#ifndef MORVANE_PLATFORM_FILE_SIZE_H
#define MORVANE_PLATFORM_FILE_SIZE_H

// A file's size, learnt by opening it for reading, as the search does for
// every file whose name fits its mask: a file that cannot be opened must
// stop the search, so a stat alone would not do.

#include <cstdint>

#include "platform/directory.h"

namespace morvane::platform {

struct FileSizeResult {
  enum class Status {
    Size,            // `bytes` holds the size
    NotRegularFile,  // opened, but it is not a regular file
    OpenFailed,      // `error` holds the errno of the failed open
  };
  Status status;
  std::uint64_t bytes = 0;
  int error = 0;
};

// Opens `name` inside `dir` for reading (links followed; without blocking,
// so a named pipe or device put there after the directory was read is met
// safely), reads its size and closes it again.
// Requires: dir.isOpen().
FileSizeResult ReadFileSize(const Directory& dir, const char* name);

}  // namespace morvane::platform

#endif
