#ifndef MORVANE_JET_DATA_PAGE_BUILDER_H
#define MORVANE_JET_DATA_PAGE_BUILDER_H

#include <functional>

#include "storage/data_page.h"

namespace morvane::jet {

// Where a builder hands each finished page of the copy: its number, its
// bytes (decoded; encoding them is the writer's business).
using PageSink = std::function<void(PageNumber, Bytes)>;

// How full a data page packed as DataPageBuilder packs it is: the rows it
// holds and where the last begins. A plan packs rows by their sizes alone.
class DataPageFill {
 public:
  explicit DataPageFill(const Format& format);

  // Promises: true when a row of `size` bytes still fits (a page holds at
  // most 255 rows, a row number being one byte).
  bool fits(std::size_t size) const;
  // Promises: the size of the largest row that still fits, 0 when none.
  std::size_t room() const;
  // Requires: fits(size). Promises: a row of `size` bytes counted in; where
  // on the page it begins.
  std::size_t add(std::size_t size);

  std::uint16_t rowCount() const { return rowCount_; }
  // Where the last row added begins (the page's size when none is).
  std::size_t rowsStart() const { return rowsStart_; }

 private:
  std::size_t rowTableOffset_;
  std::uint16_t rowCount_ = 0;
  std::size_t rowsStart_;
};

// Builds a data page (layout in data_page_format.h) packed full: rows from the end
// of the page backwards, no deleted rows, no holes, the rest zero (a fresh
// page, as Jet writes one: no write stamp).
class DataPageBuilder {
 public:
  explicit DataPageBuilder(const Format& format);

  // As DataPageFill's.
  bool fits(std::size_t size) const { return fill_.fits(size); }
  std::size_t room() const { return fill_.room(); }

  // Requires: fits(row.size()). Promises: the row added; its row number.
  std::uint8_t add(ByteView row);

  std::uint16_t rowCount() const { return fill_.rowCount(); }

  // Promises: the page, naming `owner` and with its free space and row count.
  Bytes finish(PageNumber owner) const;
  // Promises: the page as a long-value page (its owner field "LVAL").
  Bytes finishLongValuePage() const;

 private:
  Bytes finishWithOwner(std::uint32_t ownerField) const;

  const Format* format_;
  Bytes page_;
  DataPageFill fill_;
};

}  // namespace morvane::jet

#endif
