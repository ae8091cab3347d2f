#ifndef MORVANE_JET_DATA_PAGE_H
#define MORVANE_JET_DATA_PAGE_H

#include <cstdint>
#include <optional>

#include "base/format.h"
#include "storage/data_page_format.h"
#include "jet/row_pointer.h"
#include "storage/page_file.h"

namespace morvane::jet {

// A row pointer (jet/row_pointer.h) on disk is four bytes, the row number
// then the page in three little-endian bytes (long values, usage maps,
// forwarded rows), or in index entries the page big-endian then the row.

// Promises: the pointer stored at `at` in the row-then-page form.
RowPointer readRowPointer(ByteView bytes, std::size_t at, const char* what);
// Requires: four bytes at `at`; pointer.page < 2^24.
// Promises: `pointer` stored there in the row-then-page form.
void writeRowPointer(std::span<std::uint8_t> bytes, std::size_t at, RowPointer pointer);

// A row pointer in the four bytes the file gives it (pages fit in three
// bytes), ordered as RowPointer is: for lists kept per row.
// Requires: row.page < 2^24.
inline std::uint32_t packRowPointer(RowPointer row) { return row.page << 8 | row.row; }
inline RowPointer unpackRowPointer(std::uint32_t packed) {
  return {packed >> 8, static_cast<std::uint8_t>(packed & 0xFF)};
}

// One slot of a data page's row table.
struct RowSlot {
  std::uint16_t start = 0;  // offset of the row's first byte in the page
  std::uint16_t end = 0;    // offset just past its last byte
  bool deleted = false;
  bool forwarded = false;   // the row holds a RowPointer to where it now lives
};

// A data page or long-value page (a data page whose owner field reads
// "LVAL"), read: layout in data_page_format.h.
class DataPage {
 public:
  // Requires: `page` is a page of `format`.
  DataPage(const Format& format, PageRef page);

  bool isDataPage() const { return (*page_)[0] == static_cast<std::uint8_t>(PageType::Data); }
  bool isLongValuePage() const;
  PageNumber owner() const;
  // True for a data page that holds a table's rows (owner() names the
  // table), not parts of long values.
  bool holdsTableRows() const { return isDataPage() && !isLongValuePage(); }
  // True when this page holds rows of the table whose definition starts at
  // `definitionPage`: a usage map may still mark pages its table gave back,
  // and only those that name the table hold its rows.
  bool holdsRowsOf(PageNumber definitionPage) const { return holdsTableRows() && owner() == definitionPage; }
  std::uint16_t rowCount() const;
  // False when the row count claims more rows than the page can list (a
  // damaged count): no row of the page can then be trusted.
  bool rowTableFits() const;

  // Promises: the slot of row `row`, or Error when the row table or the
  // slot's bounds lie outside the page (start beyond its end, or inside the
  // row table).
  RowSlot slot(unsigned row) const;

  // Requires: a slot of this page. Promises: its bytes.
  ByteView bytes(const RowSlot& slot) const;

  const PageRef& page() const { return page_; }

 private:
  const Format* format_;
  PageRef page_;
};

}  // namespace morvane::jet

#endif
