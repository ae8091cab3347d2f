#ifndef MORVANE_JET_USAGE_MAP_FORMAT_H
#define MORVANE_JET_USAGE_MAP_FORMAT_H

// A usage map is a set of pages kept as a bitmap in a row of some data page:
// which pages a table, an index or a long-value column owns, which of them
// have free space, and (page 1) which pages of the file are free. The same
// in every Jet version but for the page size.
//
// The row starts with a type byte.
//   type 0, inline:    u32 first page the map covers, then the bitmap; bit k
//                      (low bit first) stands for page first + k.
//   type 1, reference: u32 page numbers of bitmap pages (type 5), 0 for none;
//                      bitmap page i covers pages from i * (pageSize - 4) * 8,
//                      its bitmap starting at byte 4 (after the page's type
//                      byte, its 1 and two unused bytes).
// Page 1 holds the global map (row 0: a set bit means the page is free) and
// a second map (row 1), usually empty.

#include <cstddef>
#include <cstdint>

namespace morvane::jet {

inline constexpr std::uint8_t kInlineMap = 0;
inline constexpr std::uint8_t kReferenceMap = 1;
inline constexpr std::size_t kInlineMapStartOffset = 1;
inline constexpr std::size_t kInlineBitmapOffset = 5;
inline constexpr std::size_t kReferenceSlotsOffset = 1;
inline constexpr std::size_t kReferenceSlotSize = 4;
inline constexpr std::size_t kBitmapPageHeaderSize = 4;

inline constexpr std::uint32_t kGlobalUsageMapPage = 1;

// Promises: where the page number of a reference map's bitmap page `slot` is.
inline constexpr std::size_t referenceSlotOffset(std::size_t slot) {
  return kReferenceSlotsOffset + kReferenceSlotSize * slot;
}
// Requires: a reference map's row of `rowSize` bytes (its type byte at least).
// Promises: how many bitmap pages it can name.
inline constexpr std::size_t referenceSlotCount(std::size_t rowSize) {
  return (rowSize - kReferenceSlotsOffset) / kReferenceSlotSize;
}
// Promises: how many pages one bitmap page of a file of `pageSize` covers.
inline constexpr std::uint64_t pagesPerBitmapPage(std::uint32_t pageSize) {
  return (std::uint64_t{pageSize} - kBitmapPageHeaderSize) * 8;
}

}  // namespace morvane::jet

#endif
