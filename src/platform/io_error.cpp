/*
 * Translates errno values into Windows-style codes and those codes into fixed texts, which IoError
 * joins in one exception.
 */
#include "io_error.h"

#include <cerrno>

namespace morvane::platform {

IoError::IoError(int code) : std::runtime_error(IoErrorText(code)), code_(code) {}

std::string IoErrorText(int code) {
  switch (code) {
    case 2: return "File not found";
    case 3: return "Invalid filename";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 100: return "Read beyond end of file";
    case 101: return "Disk full";
    case 106: return "Invalid numeric input";
    default: return "I/O error " + std::to_string(code);
  }
}

int IoErrorCodeFromErrno(int errnoValue) {
  switch (errnoValue) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return 3;
    case EACCES:
    case EPERM:
      return 5;
    case EMFILE:
    case ENFILE:
      return 4;
    case ENOSPC:
    case EDQUOT:
      return 101;
    default:
      // An errno without a case keeps its number; on Linux EISDIR, 21, thus ends up as "I/O error
      // 21" in IoErrorText.
      return errnoValue;
  }
}

}  // namespace morvane::platform
