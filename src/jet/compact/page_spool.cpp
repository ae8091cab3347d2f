#include "compact/page_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/file_io.h"
#include "jet/error.h"

namespace morvane::jet {

std::unique_ptr<PageSpool> PageSpool::in(const std::filesystem::path& folder, std::size_t pageSize) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  return std::unique_ptr<PageSpool>(new PageSpool(fd, pageSize));
}

PageSpool::PageSpool(int fd, std::size_t pageSize) : fd_(fd), pageSize_(pageSize) {
  buffer_.reserve(kRunPages * pageSize_);
}

PageSpool::~PageSpool() { ::close(fd_); }

void PageSpool::append(ByteView page) {
  if (reading_) throw Error(ErrorKind::Internal, "a page was set aside after pages were read back");
  if (page.size() != pageSize_) throw Error(ErrorKind::Internal, "a page of another size was set aside");
  buffer_.insert(buffer_.end(), page.begin(), page.end());
  ++count_;
  if (buffer_.size() >= kRunPages * pageSize_) flush();
}

void PageSpool::flush() {
  if (const int error = writeAllAt(fd_, buffer_, std::uint64_t{bufferFirst_} * pageSize_); error != 0)
    throw Error(ErrorKind::Io, std::string("cannot set index pages aside: ") + std::strerror(error));
  bufferFirst_ += buffer_.size() / pageSize_;
  buffer_.clear();
}

Bytes PageSpool::read(std::size_t i) {
  if (i >= count_) throw Error(ErrorKind::Internal, "a page was read back that was never set aside");
  if (!reading_) {
    flush();
    reading_ = true;
    bufferFirst_ = count_;  // nothing buffered
  }
  const std::size_t buffered = buffer_.size() / pageSize_;
  if (i < bufferFirst_ || i >= bufferFirst_ + buffered) {
    const std::size_t pages = std::min(kRunPages, count_ - i);
    buffer_.resize(pages * pageSize_);
    std::size_t done = 0;
    while (done < buffer_.size()) {
      const ssize_t got = ::pread(fd_, buffer_.data() + done, buffer_.size() - done,
                                  static_cast<off_t>(i * pageSize_ + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        buffer_.clear();
        throw Error(ErrorKind::Io, std::string("cannot read back index pages set aside: ") +
                                       (got < 0 ? std::strerror(errno) : "the file is shorter"));
      }
      done += static_cast<std::size_t>(got);
    }
    bufferFirst_ = i;
  }
  const auto start = buffer_.begin() + static_cast<std::ptrdiff_t>((i - bufferFirst_) * pageSize_);
  return Bytes(start, start + static_cast<std::ptrdiff_t>(pageSize_));
}

}  // namespace morvane::jet
