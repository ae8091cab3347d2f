#ifndef MORVANE_JET_PAGE_FILE_H
#define MORVANE_JET_PAGE_FILE_H

#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"
#include "compact/compaction_progress.h"
#include "encryption/page_codec.h"

namespace morvane::jet {

using PageRef = std::shared_ptr<const Bytes>;

// A database file seen as numbered pages, read only, through a bounded cache.
// Most walks read pages in order (rows table by table, the copy after it is
// written): a miss right after the pages last read in one go reads the next
// kReadAheadPages at once, so such a walk costs a read call per run of pages
// rather than one per page.
// Pages after the header are decoded by the database's page codec when it
// has one (page_codec.h); page 0 is returned as stored, its masked region is
// the header's business. Decoded pages stay in memory.
class PageFile {
 public:
  // Requires: `path` names a readable regular file.
  // Promises: an open file with no page size yet, or Error naming the cause.
  static std::unique_ptr<PageFile> open(const std::filesystem::path& path);
  ~PageFile();
  PageFile(const PageFile&) = delete;
  PageFile& operator=(const PageFile&) = delete;

  // Promises: true when `other` is an opening of the same file as this, of
  // the same length.
  bool sameFileAs(const PageFile& other) const {
    return device_ == other.device_ && inode_ == other.inode_ && fileSize_ == other.fileSize_;
  }

  // Promises: up to `length` bytes from the start of the file (fewer when the
  // file is shorter), undecoded.
  Bytes readPrefix(std::size_t length) const;

  // Requires: called once, before page(). Sets the page size and the
  // page codec (none: pages are stored plainly).
  void configure(std::uint32_t pageSize, PageCodecRef codec);
  // The page codec; null when pages are stored plainly.
  const PageCodecRef& codec() const { return codec_; }

  std::uint64_t fileSize() const { return fileSize_; }
  std::uint32_t pageSize() const { return pageSize_; }
  // Whole pages in the file; a partial page at the end is not counted.
  std::uint32_t pageCount() const { return pageCount_; }

  // Requires: configure() was called.
  // Promises: the decoded page, exactly pageSize() bytes, or Error when
  // `number` is past the end of the file or the read fails.
  PageRef page(PageNumber number);

  // Requires: `tally` outlives the watch (null ends it). Promises: every
  // page asked for from now on, cached or not, is counted in it.
  void watch(PageTally* tally) { tally_ = tally; }

  // What a reader that reads each page once, in order (an index tree's
  // walk) needs cached: a run read ahead.
  static constexpr std::size_t kOnePassCachedPages = 32;
  // Promises: at most `pages` pages (never fewer than a read ahead takes)
  // kept cached from now on: those read before (an opening's header and
  // catalog) let go of but the most recent.
  void limitCache(std::size_t pages);

 private:
  PageFile(int fd, const struct stat& info);
  Bytes readAt(std::uint64_t offset, std::size_t length) const;

  static constexpr std::size_t kCachedPages = 512;
  static constexpr std::uint32_t kReadAheadPages = 32;
  std::size_t cachedPages_ = kCachedPages;

  // Requires: none of pages [first, first + count) cached.
  // Promises: those pages read in one call, decoded and cached; Error as
  // page() gives it.
  void readRun(PageNumber first, std::uint32_t count);
  // Promises: the least recently used pages let go of until at most `kept`
  // are.
  void trimCache(std::size_t kept);
  // Promises: the bytes from `offset` on read into `parts` in turn, fewer
  // only at the end of the file: how many (`parts` left pointing past
  // them); Error when a read fails.
  std::size_t readIntoParts(std::uint64_t offset, std::vector<iovec>& parts) const;

  int fd_;
  std::uint64_t device_;
  std::uint64_t inode_;
  std::uint64_t fileSize_;
  std::uint32_t pageSize_ = 0;
  std::uint32_t pageCount_ = 0;
  PageCodecRef codec_;
  // The page after the last one read from the file, and how many pages
  // were read there.
  PageNumber nextUnread_ = 0;
  std::uint32_t runLength_ = 1;
  // Least recently used at the back.
  std::list<std::pair<PageNumber, PageRef>> recent_;
  std::unordered_map<PageNumber, std::list<std::pair<PageNumber, PageRef>>::iterator> cached_;
  PageTally* tally_ = nullptr;
  std::vector<std::shared_ptr<Bytes>> spare_;  // buffers of pages let go of, for the next reads
};

}  // namespace morvane::jet

#endif
