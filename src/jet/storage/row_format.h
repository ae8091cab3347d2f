#ifndef MORVANE_JET_ROW_FORMAT_H
#define MORVANE_JET_ROW_FORMAT_H

// A row of a data page (Jet 3 / Jet 4 and ACE):
//   u8 / u16   number of columns stored in this row
//   ...        fixed-length columns, each at its column's fixed offset
//   ...        variable-length columns
//   then, read from the end of the row backwards:
//   null mask  (columns + 7) / 8 bytes, one bit per column number, low bit
//              first; 1 means not null (booleans: 1 means true)
//   u8 / u16   number of variable-length entries
//   var table  per variable column, its offset from the row start, the first
//              column nearest the end; one more entry holds the end of the
//              variable data
//   Jet 3 only: offsets are one byte, so a jump table (between the entry
//   count and the var table) lists, per 256 bytes of row, the first variable
//   column whose offset crossed that boundary.
// Memo and OLE columns hold a long-value field: long_value_format.h.

#include <cstddef>

namespace morvane::jet {

// Jet 3: the row length one jump-table entry stands for.
inline constexpr std::size_t kRowJumpSegment = 256;

}  // namespace morvane::jet

#endif
