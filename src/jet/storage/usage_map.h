#ifndef MORVANE_JET_USAGE_MAP_H
#define MORVANE_JET_USAGE_MAP_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "storage/data_page.h"
#include "storage/usage_map_format.h"

namespace morvane::jet {

// Pages, ascending, kept as a bitmap from the first to the last: a bit a
// page they span rather than four bytes a page, so that the map of a large
// table costs little however many pages it marks.
class PageSet {
 public:
  class Iterator {
   public:
    using value_type = PageNumber;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    PageNumber operator*() const { return page_; }
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator was = *this;
      ++*this;
      return was;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.page_ == b.page_; }

   private:
    friend class PageSet;
    Iterator(const PageSet* set, PageNumber page) : set_(set), page_(page) {}
    const PageSet* set_ = nullptr;
    PageNumber page_ = 0;  // the set's end: one past its last page
  };

  // Promises: the set of `pages`, given in any order, each page once.
  static PageSet of(std::vector<PageNumber> pages);

  // Requires: `page` past every page added before it.
  void add(PageNumber page);
  // Takes any page a bitmap can name, past the 32 bits of a page number too.
  bool contains(std::uint64_t page) const;
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  Iterator begin() const;
  Iterator end() const { return Iterator(this, end_); }
  // Requires: !empty(). Promises: the set's last page.
  PageNumber last() const { return end_ - 1; }
  // Promises: the first page of the set at or after `page`, if any.
  std::optional<PageNumber> firstFrom(PageNumber page) const {
    const PageNumber found = next(page);
    return found == end_ ? std::nullopt : std::optional<PageNumber>(found);
  }
  // Requires: runLength > 0.
  // Promises: the first page of each run of `runLength` pages (its bounds
  // at the multiples of `runLength`) that holds a page of the set, in
  // order: how a set's pages are dealt out a run at a time.
  std::vector<PageNumber> runsHolding(PageNumber runLength) const;
  // Promises: the pages as a list (for a caller that changes them).
  std::vector<PageNumber> list() const { return {begin(), end()}; }

 private:
  // Promises: the first page of the set at or after `page`, or end_.
  PageNumber next(PageNumber page) const;

  PageNumber first_ = 0;                 // the page of bit 0 of words_[0], a multiple of 64
  PageNumber end_ = 0;                   // one past the last page added
  std::vector<std::uint64_t> words_;
  std::size_t count_ = 0;
};

// A usage map, read (layout in usage_map_format.h).
// Page 1's maps (the global map becomes a reference map as a file grows) are
// read only as far as their slots cover pages of the file: Access leaves in
// the rest of such a row whatever it held before (one file's slot past its
// end reads 4294967168: bytes 80 FF FF FF, as an inline map of free pages
// ends), and nothing is past the end to map.
class UsageMap {
 public:
  enum class Kind { Inline, Reference };

  // Requires: `where` is the map's row pointer.
  // Promises: the map with its marked pages below the file's end, or Error
  // when the row or a bitmap page cannot be read.
  static UsageMap read(PageFile& file, const Format& format, RowPointer where);

  Kind kind() const { return kind_; }
  // The marked pages that exist in the file, ascending.
  const PageSet& pages() const { return pages_; }
  // Marked pages at or past the end of the file.
  std::uint64_t pagesPastEnd() const { return pagesPastEnd_; }
  // Unmarked pages at or past the end of the file that the bitmap covers.
  // The global map marks free pages, so there these are pages in use that
  // the file no longer holds.
  std::uint64_t unmarkedPastEnd() const { return unmarkedPastEnd_; }
  // The bitmap pages a reference map points at.
  const std::vector<PageNumber>& bitmapPages() const { return bitmapPages_; }
  // The map's row as stored.
  const Bytes& raw() const { return raw_; }

  bool contains(PageNumber page) const;

 private:
  void addBits(ByteView bitmap, std::uint64_t firstPage, std::uint32_t pageCount);

  Kind kind_ = Kind::Inline;
  PageSet pages_;
  std::uint64_t pagesPastEnd_ = 0;
  std::uint64_t unmarkedPastEnd_ = 0;
  std::vector<PageNumber> bitmapPages_;
  Bytes raw_;
};

// Promises: true when page 1 is a data page whose row 0 (and row 1, when it
// has one) is a usage map that can be read; false for a page 1 that was
// blanked or overwritten, which a copy replaces with a new one.
bool holdsPageOneMaps(PageFile& file, const Format& format);

// Requires: the file has a page 1.
// Promises: where page 1's maps are: row 0, always (a page 1 without it is
// damaged, which reading it reports), and row 1 when the page lists one;
// Error when page 1 cannot be read.
std::vector<RowPointer> pageOneMapRows(PageFile& file, const Format& format);

}  // namespace morvane::jet

#endif
