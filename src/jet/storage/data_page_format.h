#ifndef MORVANE_JET_DATA_PAGE_FORMAT_H
#define MORVANE_JET_DATA_PAGE_FORMAT_H

// A data page (type 1) holds rows of one table, or, as a long-value page,
// the parts of memo and OLE values. Layout (Jet 3 / Jet 4 and ACE offsets;
// the head is page_format.h's):
//   0       u8   type 1
//   1       u8   1
//   2       u16  free space
//   4       u32  owning table definition page, or "LVAL" on a long-value page
//   8/12    u16  row count (Format::dataPageRowCountOffset; Jet 4 has a
//                write stamp at 8)
//   10/14   u16  per row: offset of the row, flags in the top three bits
//                (Format::dataPageRowTableOffset)
// Rows are stored from the end of the page backwards: row 0 ends at the page
// end, row n ends where row n-1 starts. A row number is one byte, so a page
// lists at most 255 rows.

#include <cstddef>
#include <cstdint>

#include "storage/page_format.h"

namespace morvane::jet {

// The owner field of a long-value page.
inline constexpr std::uint8_t kLongValueOwner[4] = {'L', 'V', 'A', 'L'};

// One entry of the row table.
inline constexpr std::size_t kRowTableEntrySize = 2;
inline constexpr std::uint16_t kRowOffsetMask = 0x1FFF;
inline constexpr std::uint16_t kRowDeletedFlag = 0x8000;
// The row holds a four-byte row pointer to where it now lives.
inline constexpr std::uint16_t kRowForwardedFlag = 0x4000;
inline constexpr std::uint16_t kMaxRowsPerPage = 255;

}  // namespace morvane::jet

#endif
