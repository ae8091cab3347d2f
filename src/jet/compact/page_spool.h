#ifndef MORVANE_JET_PAGE_SPOOL_H
#define MORVANE_JET_PAGE_SPOOL_H

#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/bytes.h"

namespace morvane::jet {

// Pages of one size set aside while a copy is written, to be read back
// once their place in the copy is known. They are kept in a file with no
// name (O_TMPFILE), private to the process, in the copy's own folder, so
// on the same disk: nothing else can open it, and it is gone when the
// spool is, or when the process ends however it ends. Pages are written
// and read back a run at a time.
class PageSpool {
 public:
  // Promises: an empty spool in `folder`, or null when no file with no name
  // can be made there (a file system without them: the caller does without).
  static std::unique_ptr<PageSpool> in(const std::filesystem::path& folder, std::size_t pageSize);
  ~PageSpool();
  PageSpool(const PageSpool&) = delete;
  PageSpool& operator=(const PageSpool&) = delete;

  // Requires: `page` of the spool's page size, and no read() yet.
  // Promises: the page set aside after those before it; Error when it
  // cannot be written (a full disk).
  void append(ByteView page);
  // The number of pages appended.
  std::size_t size() const { return count_; }

  // Requires: i < size().
  // Promises: the i-th page appended; Error when it cannot be read. Reading
  // pages in order reads the file a run at a time.
  Bytes read(std::size_t i);

 private:
  PageSpool(int fd, std::size_t pageSize);
  // Promises: the pages buffered by append() in the file.
  void flush();

  static constexpr std::size_t kRunPages = 16;

  int fd_;
  std::size_t pageSize_;
  std::size_t count_ = 0;
  Bytes buffer_;              // pages appended and not yet written, or a run read back
  std::size_t bufferFirst_ = 0;  // the index of the first page the buffer holds
  bool reading_ = false;
};

}  // namespace morvane::jet

#endif
