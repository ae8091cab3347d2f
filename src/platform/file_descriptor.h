#ifndef MORVANE_PLATFORM_FILE_DESCRIPTOR_H
#define MORVANE_PLATFORM_FILE_DESCRIPTOR_H

#include <unistd.h>

#include <utility>

namespace morvane::platform {

// An open file descriptor, closed when this goes out of scope. Move-free and
// copy-free: it lives where it was opened.
class FileDescriptor {
 public:
  // Takes `fd`, the result of an open (negative when it failed).
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int fd() const { return fd_; }
  // Promises: the descriptor, now the caller's to close.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace morvane::platform

#endif
