#ifndef MORVANE_JET_LONG_VALUE_FORMAT_H
#define MORVANE_JET_LONG_VALUE_FORMAT_H

// Where a memo or OLE value's bytes are, in every Jet version. A row holds a
// 12-byte field:
//   0  u32  length in the low 30 bits; the top bits say where the bytes are:
//           0x80000000 inline, right after this field, in the row itself
//           0x40000000 in one row of a long-value page
//           neither    in a chain of rows, each starting with a row pointer
//                      to the next (page 0 ends the chain), then its part
//   4  u32  row pointer (row, then page in three bytes) to the (first)
//           long-value row
//   8  u32  write stamp
// Long-value rows live on long-value pages: data pages whose owner field
// reads "LVAL" (data_page_format.h), owned by the column's usage map.

#include <cstddef>
#include <cstdint>

namespace morvane::jet {

inline constexpr std::size_t kLongValueFieldSize = 12;
inline constexpr std::uint32_t kLongValueInlineFlag = 0x80000000;
inline constexpr std::uint32_t kLongValueSingleRowFlag = 0x40000000;
inline constexpr std::uint32_t kLongValueLengthMask = 0x3FFFFFFF;
inline constexpr std::size_t kLongValuePointerOffset = 4;
inline constexpr std::size_t kLongValuePointerSize = 4;
// Each row of a chain begins with the pointer to the next.
inline constexpr std::size_t kLongValueChainPointerSize = 4;

}  // namespace morvane::jet

#endif
