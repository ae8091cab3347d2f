#ifndef MORVANE_JET_ROW_POINTER_H
#define MORVANE_JET_ROW_POINTER_H

#include <compare>
#include <cstdint>

namespace morvane::jet {

// A page of a database file, counted from 0 (the header).
using PageNumber = std::uint32_t;

// Where a row lives: page and row number. How the file stores one is the
// data page's to say (storage/data_page.h).
struct RowPointer {
  PageNumber page = 0;
  std::uint8_t row = 0;

  friend bool operator==(const RowPointer&, const RowPointer&) = default;
  friend auto operator<=>(const RowPointer&, const RowPointer&) = default;
};

}  // namespace morvane::jet

#endif
