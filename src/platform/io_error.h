#ifndef MORVANE_PLATFORM_IO_ERROR_H
#define MORVANE_PLATFORM_IO_ERROR_H

#include <stdexcept>
#include <string>

namespace morvane::platform {

// An input/output error as the window reports it: a Windows-style error code
// and the fixed text for that code ("File access denied", "I/O error 42").
class IoError : public std::runtime_error {
 public:
  // Promises: what() is IoErrorText(code).
  explicit IoError(int code);

  int code() const { return code_; }

 private:
  int code_;
};

// The text the window shows for an input/output error code.
std::string IoErrorText(int code);

// Maps an errno value to the Windows code of the same meaning where one
// exists (a missing directory 3, access denied 5, too many open files 4,
// disk full 101); any other errno is returned unchanged.
int IoErrorCodeFromErrno(int errnoValue);

}  // namespace morvane::platform

#endif
