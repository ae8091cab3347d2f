#ifndef MORVANE_FUZZ_MEMORY_FILE_H
#define MORVANE_FUZZ_MEMORY_FILE_H

// The engine reads files by path; a file in memory keeps each fuzz run off
// the disk.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

class MemoryFile {
 public:
  // Promises: a file holding `data`; ok() is false when none could be made.
  MemoryFile(const std::uint8_t* data, std::size_t size) : fd_(memfd_create("jet-fuzz", 0)) {
    for (std::size_t done = 0; fd_ >= 0 && done < size;) {
      ssize_t n = write(fd_, data + done, size - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  ~MemoryFile() {
    if (fd_ >= 0) close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

#endif
