#ifndef MORVANE_JET_PAGE_FORMAT_H
#define MORVANE_JET_PAGE_FORMAT_H

// The head every page but the header page (page 0) begins with, the same
// in Jet 3, Jet 4 and ACE:
//   0  u8   page type (PageType)
//   1  u8   1 on every page Jet writes
//   2  u16  data and index pages: the bytes the page has free; a definition
//           page: table_definition_format.h
//   4  u32  data and index pages: the table definition page that owns the
//           page, or "LVAL" on a long-value page (data_page_format.h); a
//           definition page: the next page of its chain
// What follows is each page type's own: data_page_format.h,
// table_definition_format.h, index_page_format.h, usage_map_format.h.

#include <cstddef>
#include <cstdint>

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

inline constexpr std::size_t kPageMarkOffset = 1;
inline constexpr std::uint8_t kPageMark = 1;
inline constexpr std::size_t kPageFreeSpaceOffset = 2;
inline constexpr std::size_t kPageOwnerOffset = 4;

}  // namespace morvane::jet

#endif
