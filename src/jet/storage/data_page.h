#ifndef MORVANE_JET_DATA_PAGE_H
#define MORVANE_JET_DATA_PAGE_H

#include <cstdint>
#include <optional>

#include "base/format.h"
#include "storage/page_file.h"

namespace morvane::jet {

// Page types, the first byte of every page.
enum class PageType : std::uint8_t {
  Header = 0,
  Data = 1,
  TableDefinition = 2,
  IndexNode = 3,
  IndexLeaf = 4,
  UsageBitmap = 5,
};

// Where a row lives: page and row number. On disk it is four bytes, the row
// number then the page in three little-endian bytes (long values, usage maps,
// forwarded rows), or in index entries the page big-endian then the row.
struct RowPointer {
  PageNumber page = 0;
  std::uint8_t row = 0;

  friend bool operator==(const RowPointer&, const RowPointer&) = default;
  friend auto operator<=>(const RowPointer&, const RowPointer&) = default;
};

// Promises: the pointer stored at `at` in the row-then-page form.
RowPointer readRowPointer(ByteView bytes, std::size_t at, const char* what);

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
  bool deleted = false;     // flag 0x8000
  bool forwarded = false;   // flag 0x4000: the row holds a RowPointer to where it now lives
};

// A data page (type 1) or long-value page (a data page whose owner field reads
// "LVAL"). Layout:
//   0       u8   type 1
//   2       u16  free space
//   4       u32  owning table definition page, or "LVAL"
//   8/12    u16  row count (Jet 3 / Jet 4; Jet 4 has a write stamp at 8)
//   10/14   u16  per row: offset of the row, flags in the top three bits
// Rows are stored from the end of the page backwards: row 0 ends at the page
// end, row n ends where row n-1 starts.
class DataPage {
 public:
  // Requires: `page` is a page of `format`.
  DataPage(const Format& format, PageRef page);

  bool isDataPage() const { return (*page_)[0] == static_cast<std::uint8_t>(PageType::Data); }
  bool isLongValuePage() const;
  PageNumber owner() const;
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
