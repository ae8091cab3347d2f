#include "storage/page_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>


namespace morvane::jet {

std::unique_ptr<PageFile> PageFile::open(const std::filesystem::path& path) {
  // Without blocking: a named pipe or a device where a database was expected
  // must be refused below, not waited on.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw Error(ErrorKind::Io, std::string("cannot open the file: ") + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw Error(ErrorKind::Io, "not a regular file");
  }
  return std::unique_ptr<PageFile>(new PageFile(fd, info));
}

PageFile::PageFile(int fd, const struct stat& info)
    : fd_(fd),
      device_(static_cast<std::uint64_t>(info.st_dev)),
      inode_(static_cast<std::uint64_t>(info.st_ino)),
      fileSize_(static_cast<std::uint64_t>(info.st_size)) {}

PageFile::~PageFile() { ::close(fd_); }

Bytes PageFile::readAt(std::uint64_t offset, std::size_t length) const {
  Bytes buffer(length);
  std::vector<iovec> whole{iovec{buffer.data(), length}};
  buffer.resize(readIntoParts(offset, whole));
  return buffer;
}

Bytes PageFile::readPrefix(std::size_t length) const {
  return readAt(0, static_cast<std::size_t>(std::min<std::uint64_t>(length, fileSize_)));
}

void PageFile::configure(std::uint32_t pageSize, PageCodecRef codec) {
  pageSize_ = pageSize;
  pageCount_ = static_cast<std::uint32_t>(fileSize_ / pageSize);
  codec_ = std::move(codec);
}

PageRef PageFile::page(PageNumber number) {
  if (number >= pageCount_)
    throw Error(
        ErrorKind::Corrupt,
        "page " + std::to_string(number) + " is past the end of the file (" + std::to_string(pageCount_) + " pages)");
  if (auto found = cached_.find(number); found == cached_.end()) {
    // A read that goes on where the last one ended reads ahead, twice as far
    // each time it goes on, so that a short run (a long value of a few
    // pages) costs a few pages more and a long scan a read per
    // kReadAheadPages; a jump elsewhere reads its page alone.
    const bool sequential = number == nextUnread_ && number != 0;
    runLength_ = sequential ? std::min(runLength_ * 2, kReadAheadPages) : 1;
    std::uint32_t count = 1;
    while (count < std::min(runLength_, pageCount_ - number) && !cached_.contains(number + count)) ++count;
    readRun(number, count);
  }
  if (tally_) tally_->count(number);
  auto found = cached_.find(number);
  recent_.splice(recent_.begin(), recent_, found->second);
  return found->second->second;
}

void PageFile::readRun(PageNumber first, std::uint32_t count) {
  // Each page is read straight into a buffer of its own, one a page let go
  // of before when there is one: no copy, and no allocation a page once the
  // cache is full. Room is made first, so that the run reuses the buffers of
  // the pages it pushes out rather than holding as many again.
  trimCache(cachedPages_ - std::min<std::size_t>(count, cachedPages_));
  std::vector<std::shared_ptr<Bytes>> pages;
  std::vector<iovec> parts;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (spare_.empty()) {
      pages.push_back(std::make_shared<Bytes>(pageSize_));
    } else {
      pages.push_back(std::move(spare_.back()));
      spare_.pop_back();
    }
    parts.push_back(iovec{pages.back()->data(), pageSize_});
  }
  const std::size_t got = readIntoParts(static_cast<std::uint64_t>(first) * pageSize_, parts);
  if (got != std::size_t{count} * pageSize_)
    throw Error(ErrorKind::Io,
                "page " + std::to_string(first + got / pageSize_) + " could not be read whole (the file shrank?)");
  // The run goes in at the front, its first page the most recent.
  for (std::uint32_t i = count; i-- > 0;) {
    const PageNumber number = first + i;
    if (codec_ && number != 0) codec_->decode(number, *pages[i]);
    recent_.emplace_front(number, std::move(pages[i]));
    cached_[number] = recent_.begin();
  }
  trimCache(cachedPages_);
  nextUnread_ = first + count;
}

void PageFile::limitCache(std::size_t pages) {
  cachedPages_ = std::max<std::size_t>(pages, kReadAheadPages);
  trimCache(cachedPages_);
}

void PageFile::trimCache(std::size_t kept) {
  while (recent_.size() > kept) {
    cached_.erase(recent_.back().first);
    // A page no reader holds any more lends its buffer to a later read.
    if (recent_.back().second.use_count() == 1 && spare_.size() < kReadAheadPages)
      spare_.push_back(std::const_pointer_cast<Bytes>(std::move(recent_.back().second)));
    recent_.pop_back();
  }
}

std::size_t PageFile::readIntoParts(std::uint64_t offset, std::vector<iovec>& parts) const {
  std::size_t done = 0;
  std::size_t part = 0;
  while (part < parts.size()) {
    const ssize_t got = ::preadv(fd_, parts.data() + part, static_cast<int>(parts.size() - part),
                                 static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw Error(ErrorKind::Io, std::string("cannot read the file: ") + std::strerror(errno));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
    // Past the parts read whole, into what is left of a part read in part.
    for (auto left = static_cast<std::size_t>(got); left > 0;) {
      iovec& next = parts[part];
      const std::size_t taken = std::min(left, next.iov_len);
      next.iov_base = static_cast<std::uint8_t*>(next.iov_base) + taken;
      next.iov_len -= taken;
      left -= taken;
      if (next.iov_len == 0) ++part;
    }
  }
  return done;
}

}  // namespace morvane::jet
