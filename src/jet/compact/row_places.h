#ifndef MORVANE_JET_ROW_PLACES_H
#define MORVANE_JET_ROW_PLACES_H

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "jet/row_pointer.h"

namespace morvane::jet {

// Where a compaction puts each live row it keeps. Rows are numbered from 0
// in the order the copy holds them, and the copy's data pages, consecutive
// from the first, hold them in that order, each page the rows after the
// last page's. Rows are added in the order their bytes are stored (a
// repair adds the rows its salvage keeps by where they are listed, in that
// order), and a row's number is found from where the source lists it at no
// cost a row: each source page holding rows keeps the number of its first
// and a bitmap of its slots that hold them, and a row listed at one place
// but stored at another (a forwarded row) a pair of the two.
// Memory: 20 bytes and a bitmap of a few bytes per source page holding
// rows, two bits per page of the source (up to the last holding rows), 4
// per page of the copy, 12 per forwarded row.
//
// A compaction looks up the row of every index entry it copies, in key
// order, so at random among the source's pages: a lookup reads one word of
// the page bits, the page's record and its bitmap, and, for most rows, no
// more.
class RowPlaces {
 public:
  RowPlaces() = default;
  RowPlaces(RowPlaces&&) = default;
  RowPlaces& operator=(RowPlaces&&) = default;
  RowPlaces(const RowPlaces&) = delete;
  RowPlaces& operator=(const RowPlaces&) = delete;

  // Promises: the next row added is the first of a new page of the copy.
  void beginPage();
  // Promises: the rows added by addStored from now on are another table's.
  void beginTable();
  // Requires: beginTable() called, finish() not yet.
  // Promises: the pages begun and rows added since beginTable() forgotten,
  // as if it had just been called.
  void restartTable();
  // Requires: a page begun. `storedAt` after that of the row added before
  // it since beginTable() (a table's rows are added in the order their bytes
  // are stored).
  // Promises: the row stored at `storedAt`, listed at `listed` (its stub
  // when forwarded), given the next number; Error when a row was already
  // stored there.
  void addStored(RowPointer storedAt, RowPointer listed);
  // Promises: the places ready to be looked up; Error when one source place
  // was given two rows.
  void finish();

  // The number of rows added so far: the number the next one gets.
  std::uint32_t rowCount() const { return rowCount_; }

  // Requires: finish(). Promises: the number of the row listed at `listed`;
  // Error when no row added is listed there.
  std::uint32_t numberOf(RowPointer listed) const { return numberOf(locate(listed)); }
  // Requires: finish(). Promises: the page of the copy, counted from the
  // first data page, and the row on it of the row listed at `listed`; Error
  // as numberOf. A row is placed without a search of the copy's pages: its
  // source page knows where its first row went.
  RowPointer placeOf(RowPointer listed) const;
  // Requires: finish(); as many `places` as `listed`.
  // Promises: places[i] is placeOf(listed[i]), each Error as placeOf gives
  // it. Rows at random among the source's pages (index entries in key
  // order) are found faster so than one by one: their pages' records, then
  // their bitmaps, are asked of memory for the whole batch before any is
  // read, so that the waits overlap.
  void placesOf(std::span<const RowPointer> listed, std::span<RowPointer> places) const;

  // The pages of the copy begun so far: a table's are those begun while its
  // rows were added.
  std::uint32_t copyPageCount() const { return static_cast<std::uint32_t>(pageFirstRows_.size()); }

  // Requires: finish(); `first` <= `end` <= copyPageCount().
  // Promises: the rows the copy holds on its pages [first, end), in the
  // order added, passed to `visit(storedAt, listed, place)` with their
  // places (as placeOf gives them), found as the rows are walked, not
  // looked up. Ranges of pages may be walked on several threads at once.
  void forEachOnCopyPages(
      std::uint32_t first, std::uint32_t end,
      const std::function<void(RowPointer storedAt, RowPointer listed, RowPointer place)>& visit) const;

 private:
  // Jet addresses pages with 24 bits; a page's bitmap takes at most 32 bytes.
  static constexpr PageNumber kPageLimit = PageNumber{1} << 24;
  static constexpr std::size_t kBitsLimit = std::size_t{1} << 31;
  // Zero bytes after the last bitmap, so that any byte of a bitmap begins
  // eight that can be read as one word.
  static constexpr std::size_t kBitmapPadding = 7;

  // A source page holding rows added by addStored: the page of the copy its
  // first row went to and that row's place on it (their number follows from
  // pageFirstRows_), where its bitmap begins in bits_ and how many bytes it
  // takes, whether it holds a forwarded row's bytes, and how many of its
  // rows the copy's page holds (the others go on the pages after it).
  // Sixteen bytes.
  struct StoredPage {
    PageNumber page : 24;
    PageNumber firstRowOnCopyPage : 8;
    std::uint32_t firstCopyPage;
    std::uint32_t bitsAt : 31;
    std::uint32_t holdsForwarded : 1;
    std::uint16_t rowsOnFirstCopyPage;  // set by finish()
    std::uint8_t bitmapBytes;           // set by finish()
  };

  // A row's source page and its rank among the rows that page holds.
  struct Located {
    const StoredPage* page;
    std::uint32_t rank;
  };

  // Promises: where the forwarded row whose bytes are at `storedAt` is
  // listed (both packed), or none when no forwarded row's are.
  std::optional<std::uint32_t> forwardedListedAt(std::uint32_t storedAt) const;
  // Requires: finish(). Promises: the row listed at `listed` located; Error
  // when none is.
  Located locate(RowPointer listed) const;
  // Requires: finish(). Promises: the row stored at `storedAt` located, or
  // none.
  std::optional<Located> locateStored(RowPointer storedAt) const;
  // Requires: finish(). Promises: the record of the source page holding
  // rows at `page`, or null for a page holding none.
  const StoredPage* storedPage(PageNumber page) const;
  // Promises: the number of the row located.
  std::uint32_t numberOf(const Located& located) const;
  // Promises: the bitmap of `page`, once finish() has sized it.
  std::pair<const std::uint8_t*, std::size_t> bitmap(const StoredPage& page) const {
    return {bits_.data() + page.bitsAt, page.bitmapBytes};
  }

  // The sizes of the lists below as the table being added began.
  struct TableStart {
    std::uint32_t rowCount = 0;
    std::size_t copyPages = 0;
    std::size_t storedPages = 0;
    std::size_t bits = 0;
    std::size_t forwarded = 0;
  };

  std::uint32_t rowCount_ = 0;
  bool tableBegins_ = true;
  TableStart tableStart_;
  std::vector<std::uint32_t> pageFirstRows_;  // per page of the copy
  // In the order added until finish(), then by page, as the lookups go.
  std::vector<StoredPage> pages_;
  // From finish(): by the order added, each page's index in pages_.
  std::vector<std::uint32_t> pagesAdded_;
  std::vector<std::uint8_t> bits_;
  // From finish(): the source pages holding rows, a bit each, up to the
  // last of them, with the number of pages marked before each word: the
  // rank of a page's bit is its index in pages_. A database of long values
  // has few pages of rows among many; a table of narrow rows, rows on
  // almost all.
  struct HoldingWord {
    std::uint64_t bits;
    std::uint32_t before;
  };
  std::vector<HoldingWord> holding_;
  // Forwarded rows (packed stored place, packed listed place), by stored
  // place, and their indexes by listed place.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> forwarded_;
  std::vector<std::uint32_t> forwardedByListed_;
};

}  // namespace morvane::jet

#endif
