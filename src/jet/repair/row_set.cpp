/*
 * Packs row places into one byte list shared by all pages: each page's bitmap starts where the one
 * before it ended, so only the last can grow, and add refuses a row that comes out of order.
 * rankOf finds the page by binary search and starts from its firstRank, which leaves only bits of
 * that one page to count. forEach walks the same lists from front to back.
 */
#include "repair/row_set.h"

#include <algorithm>

#include "base/bit_count.h"
#include "jet/error.h"

namespace morvane::jet {

void RowSet::add(RowPointer row) {
  if (pages_.empty() || pages_.back().page != row.page) {
    if (!pages_.empty() && pages_.back().page > row.page)
      throw Error(ErrorKind::Internal, "rows were added to a set out of their order");
    pages_.push_back(Page{row.page, static_cast<std::uint32_t>(bits_.size()), static_cast<std::uint32_t>(size_)});
  }
  const std::size_t byte = pages_.back().bitsAt + row.row / 8u;
  const auto bit = static_cast<std::uint8_t>(1u << (row.row % 8u));
  // Rows ascend, so a bit that falls in the last byte must exceed that byte's whole value. After
  // row 9 the byte holds 2: row 10 (bit 4) passes, row 9 again (bit 2) throws.
  if (byte < bits_.size() && (byte + 1 < bits_.size() || bits_[byte] >= bit))
    throw Error(ErrorKind::Internal, "rows were added to a set out of their order");
  if (byte >= bits_.size()) bits_.resize(byte + 1);
  bits_[byte] |= bit;
  ++size_;
}

void RowSet::shrinkToFit() {
  pages_.shrink_to_fit();
  bits_.shrink_to_fit();
}

std::optional<std::uint64_t> RowSet::rankOf(RowPointer row) const {
  const auto page = std::lower_bound(pages_.begin(), pages_.end(), row.page,
                                     [](const Page& p, PageNumber number) { return p.page < number; });
  if (page == pages_.end() || page->page != row.page) return std::nullopt;
  const std::size_t end = page + 1 == pages_.end() ? bits_.size() : (page + 1)->bitsAt;
  const std::size_t byte = page->bitsAt + row.row / 8u;
  if (byte >= end || !(bits_[byte] >> (row.row % 8u) & 1u)) return std::nullopt;
  std::uint64_t rank = page->firstRank;
  for (std::size_t at = page->bitsAt; at < byte; ++at) rank += countSetBits(bits_[at]);
  // Row 10 gives mask 3, which counts rows 8 and 9 of its byte.
  const auto below = static_cast<std::uint8_t>(bits_[byte] & ((1u << (row.row % 8u)) - 1));
  return rank + countSetBits(below);
}

void RowSet::forEach(const std::function<void(RowPointer)>& visit) const {
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    const std::size_t end = i + 1 < pages_.size() ? pages_[i + 1].bitsAt : bits_.size();
    for (std::size_t byte = pages_[i].bitsAt; byte < end; ++byte)
      for (unsigned bit = 0; bit < 8; ++bit)
        if (bits_[byte] >> bit & 1u)
          visit(RowPointer{pages_[i].page, static_cast<std::uint8_t>((byte - pages_[i].bitsAt) * 8 + bit)});
  }
}

}  // namespace morvane::jet
