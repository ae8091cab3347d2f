#ifndef MORVANE_JET_INDEX_PAGE_FORMAT_H
#define MORVANE_JET_INDEX_PAGE_FORMAT_H

// An index tree: node pages (type 3) above leaf pages (type 4).
//
// Index page layout (Jet 3 / Jet 4 and ACE offsets; the varying ones are
// format.h's index fields, the head is page_format.h's):
//   0          u8   type 3 or 4
//   1          u8   1
//   2          u16  free space
//   4          u32  owning table definition page
//   8 / 12     u32  previous page on this level
//   12 / 16    u32  next page on this level
//   16 / 20    u32  tail page: on a node page, the last child, which no entry
//                   names (Jet appends to it without updating the node)
//   20 / 24    u8 / u16  prefix length: every entry after the first omits
//                   the first entry's first prefix-length bytes
//   21 / 26    u8   level: 0 on a leaf page, one more on each node level
//                   above
//   22 / 27    bitmap (226 / 453 bytes): bit k set where an entry ends at k
//                   bytes past the first entry's start
//   248 / 480  entries, each: key bytes (index_key_format.h), then the row
//              pointer (3-byte page big-endian, row byte); node entries add
//              the child page (u32 big-endian)
// Entries sort by their whole bytes, key then row pointer.

#include <cstddef>

#include "base/format.h"

namespace morvane::jet {

inline constexpr std::size_t kIndexRowPointerSize = 4;
inline constexpr std::size_t kIndexChildPointerSize = 4;

// Promises: where the entries of an index page of `format` begin.
inline std::size_t indexEntriesStart(const Format& format) {
  return format.indexEntryMaskOffset + format.indexEntryMaskSize;
}
// Promises: where an index page of `format` keeps its level: right after
// the prefix length.
inline std::size_t indexLevelOffset(const Format& format) {
  return format.indexPrefixLengthOffset + format.indexPrefixLengthSize;
}

}  // namespace morvane::jet

#endif
