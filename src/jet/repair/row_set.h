#ifndef MORVANE_JET_ROW_SET_H
#define MORVANE_JET_ROW_SET_H

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "jet/row_pointer.h"

namespace morvane::jet {

// A set of row places, added in ascending order (a table's rows as a walk
// of its pages meets them), kept as a bitmap of each page's slots: 12
// bytes and 1 to 32 a page holding any, nothing a row. Each row also has a rank,
// its position among the rows of the set, so that a caller can mark rows
// met in another order with a bit each.
class RowSet {
 public:
  RowSet() = default;
  RowSet(RowSet&&) = default;
  RowSet& operator=(RowSet&&) = default;
  RowSet(const RowSet&) = delete;
  RowSet& operator=(const RowSet&) = delete;

  // Requires: `row` after every row added before it (by page, then row).
  // Promises: `row` in the set; Error (internal) when it is not after them.
  void add(RowPointer row);
  // Promises: what the set's lists grew by beyond its rows let go (they
  // grow by half again or more as rows are added); rows can still be added.
  void shrinkToFit();

  std::uint64_t size() const { return size_; }
  bool contains(RowPointer row) const { return rankOf(row).has_value(); }
  // Promises: the number of rows of the set before `row`, or none when
  // `row` is not in it.
  std::optional<std::uint64_t> rankOf(RowPointer row) const;
  // Promises: `visit` given every row of the set, in ascending order.
  void forEach(const std::function<void(RowPointer)>& visit) const;

 private:
  // A page holding rows of the set: where its bitmap begins in bits_ (it
  // runs to the next page's) and the rank of its first row.
  struct Page {
    PageNumber page;
    std::uint32_t bitsAt;
    std::uint32_t firstRank;  // a file holds fewer than 2^32 rows
  };

  std::vector<Page> pages_;
  std::vector<std::uint8_t> bits_;
  std::uint64_t size_ = 0;
};

}  // namespace morvane::jet

#endif
