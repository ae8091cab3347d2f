#include "compact/row_places.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "jet/error.h"
#include "storage/data_page.h"

namespace morvane::jet {

namespace {

[[noreturn]] void noLiveRow(RowPointer row) {
  throw Error(ErrorKind::Corrupt,
              "row " + std::to_string(row.row) + " of page " + std::to_string(row.page) + " is no live row");
}

}  // namespace

void RowPlaces::beginPage() { pageFirstRows_.push_back(rowCount_); }

void RowPlaces::beginTable() {
  tableBegins_ = true;
  tableStart_ = TableStart{rowCount_, pageFirstRows_.size(), pages_.size(), bits_.size(), forwarded_.size()};
}

void RowPlaces::restartTable() {
  // A table's rows begin a stored page of their own, so its bits are bytes
  // of their own too.
  rowCount_ = tableStart_.rowCount;
  pageFirstRows_.resize(tableStart_.copyPages);
  pages_.resize(tableStart_.storedPages);
  bits_.resize(tableStart_.bits);
  forwarded_.resize(tableStart_.forwarded);
  tableBegins_ = true;
}

void RowPlaces::addStored(RowPointer storedAt, RowPointer listed) {
  if (tableBegins_ || pages_.empty() || pages_.back().page != storedAt.page) {
    if (!tableBegins_ && !pages_.empty() && pages_.back().page > storedAt.page)
      throw Error(ErrorKind::Internal, "a table's rows were placed out of the order they are stored in");
    if (storedAt.page >= kPageLimit)
      throw Error(ErrorKind::Corrupt, "page " + std::to_string(storedAt.page) + " is past the pages Jet addresses");
    if (bits_.size() >= kBitsLimit) throw Error(ErrorKind::Internal, "too many rows placed");
    // The row goes on the page of the copy begun last, after those that
    // page holds already (a page holds at most 256).
    const auto copyPage = static_cast<std::uint32_t>(pageFirstRows_.size() - 1);
    const std::uint32_t onCopyPage = rowCount_ - pageFirstRows_[copyPage];
    if (onCopyPage > 0xFF) throw Error(ErrorKind::Internal, "a page of the copy holds over 256 rows");
    pages_.push_back(StoredPage{storedAt.page, onCopyPage, copyPage, static_cast<std::uint32_t>(bits_.size()), 0});
    tableBegins_ = false;
  }
  const std::size_t byte = pages_.back().bitsAt + storedAt.row / 8u;
  const auto bit = static_cast<std::uint8_t>(1u << (storedAt.row % 8u));
  if (byte < bits_.size()) {
    if (bits_[byte] & bit)
      throw Error(ErrorKind::Corrupt, "row " + std::to_string(storedAt.row) + " of page " +
                                          std::to_string(storedAt.page) + " holds two rows");
    // Rows of a page come in slot order: no later slot is set yet.
    if (byte + 1 < bits_.size() || bits_[byte] > bit)
      throw Error(ErrorKind::Internal, "a table's rows were placed out of the order they are stored in");
  } else {
    bits_.resize(byte + 1);
  }
  bits_[byte] |= bit;
  if (storedAt != listed) {
    forwarded_.emplace_back(packRowPointer(storedAt), packRowPointer(listed));
    pages_.back().holdsForwarded = 1;
  }
  ++rowCount_;
}

void RowPlaces::finish() {
  // What the lists grew by while rows were added goes: they are kept as
  // long as the copy is written and verified.
  pageFirstRows_.shrink_to_fit();
  pages_.shrink_to_fit();
  bits_.shrink_to_fit();
  PageNumber pageEnd = 0;
  for (const StoredPage& page : pages_) pageEnd = std::max<PageNumber>(pageEnd, page.page + 1);
  holdingWords_.assign((std::size_t{pageEnd} + 63) / 64, 0);
  for (const StoredPage& page : pages_) {
    std::uint64_t& word = holdingWords_[page.page / 64];
    const std::uint64_t bit = std::uint64_t{1} << (page.page % 64);
    if (word & bit) throw Error(ErrorKind::Corrupt, "page " + std::to_string(page.page) + " holds rows of two tables");
    word |= bit;
  }
  holdingBefore_.resize(holdingWords_.size());
  std::uint32_t before = 0;
  for (std::size_t i = 0; i < holdingWords_.size(); ++i) {
    holdingBefore_[i] = before;
    before += static_cast<std::uint32_t>(std::popcount(holdingWords_[i]));
  }
  indexByRank_.resize(pages_.size());
  for (std::uint32_t i = 0; i < pages_.size(); ++i) indexByRank_[holdingRank(pages_[i].page)] = i;
  std::sort(forwarded_.begin(), forwarded_.end());
  forwardedByListed_.resize(forwarded_.size());
  for (std::uint32_t i = 0; i < forwarded_.size(); ++i) forwardedByListed_[i] = i;
  std::sort(forwardedByListed_.begin(), forwardedByListed_.end(),
            [&](std::uint32_t a, std::uint32_t b) { return forwarded_[a].second < forwarded_[b].second; });
}

std::pair<const std::uint8_t*, std::size_t> RowPlaces::bitmap(std::size_t index) const {
  const std::size_t end = index + 1 < pages_.size() ? pages_[index + 1].bitsAt : bits_.size();
  return {bits_.data() + pages_[index].bitsAt, end - pages_[index].bitsAt};
}

std::optional<std::uint32_t> RowPlaces::forwardedListedAt(std::uint32_t storedAt) const {
  auto found = std::lower_bound(forwarded_.begin(), forwarded_.end(), storedAt,
                                [](const auto& row, std::uint32_t place) { return row.first < place; });
  if (found == forwarded_.end() || found->first != storedAt) return std::nullopt;
  return found->second;
}

std::uint32_t RowPlaces::holdingRank(PageNumber page) const {
  const std::uint64_t below = holdingWords_[page / 64] & ((std::uint64_t{1} << (page % 64)) - 1);
  return holdingBefore_[page / 64] + static_cast<std::uint32_t>(std::popcount(below));
}

std::optional<std::uint32_t> RowPlaces::indexOf(PageNumber page) const {
  if (page / 64 >= holdingWords_.size() || !(holdingWords_[page / 64] >> (page % 64) & 1u)) return std::nullopt;
  return indexByRank_[holdingRank(page)];
}

std::optional<RowPlaces::Located> RowPlaces::locateStored(RowPointer storedAt) const {
  const std::optional<std::uint32_t> found = indexOf(storedAt.page);
  if (!found) return std::nullopt;
  const std::uint32_t index = *found;
  const auto [bits, size] = bitmap(index);
  const std::size_t byte = storedAt.row / 8u;
  if (byte >= size || !(bits[byte] >> (storedAt.row % 8u) & 1u)) return std::nullopt;
  // The rank of the row's bit among the page's, eight bytes at a time.
  std::uint32_t rank = 0;
  std::size_t at = 0;
  for (; at + 8 <= byte; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, bits + at, 8);
    rank += static_cast<std::uint32_t>(std::popcount(word));
  }
  std::uint64_t word = 0;
  std::memcpy(&word, bits + at, std::min<std::size_t>(8, size - at));
  const unsigned below = storedAt.row - static_cast<unsigned>(at * 8);  // bits of `word` before the row's
  rank += static_cast<std::uint32_t>(std::popcount(word & ((std::uint64_t{1} << below) - 1)));
  const StoredPage& page = pages_[index];
  return Located{pageFirstRows_[page.firstCopyPage] + page.firstRowOnCopyPage + rank, page.firstCopyPage,
                 page.holdsForwarded != 0};
}

RowPlaces::Located RowPlaces::locate(RowPointer listed) const {
  const std::uint32_t key = packRowPointer(listed);
  if (const auto located = locateStored(listed)) {
    // Where a forwarded row's bytes are is not where it is listed.
    if (located->besideForwarded && forwardedListedAt(key)) noLiveRow(listed);
    return *located;
  }
  // A row listed where it is not stored: the stub of a forwarded row.
  auto stub = std::lower_bound(forwardedByListed_.begin(), forwardedByListed_.end(), key,
                               [&](std::uint32_t index, std::uint32_t place) { return forwarded_[index].second < place; });
  if (stub != forwardedByListed_.end() && forwarded_[*stub].second == key)
    return *locateStored(unpackRowPointer(forwarded_[*stub].first));
  noLiveRow(listed);
}

RowPointer RowPlaces::placeOf(RowPointer listed) const {
  const Located located = locate(listed);
  const std::uint32_t number = located.number;
  // The last page whose first row is not past `number`: pages left empty
  // (a table that keeps one page and no rows) share their first with the
  // next. The rows of one source page fill a page or two of the copy: the
  // pages after the one its source page's first row went to are looked at
  // first, one by one.
  const auto end = pageFirstRows_.end();
  auto after = pageFirstRows_.begin() + located.copyPageFrom + 1;
  for (int step = 0; step < 4 && after != end && *after <= number; ++step) ++after;
  if (after != end && *after <= number) after = std::upper_bound(after, end, number);
  const auto page = static_cast<std::uint32_t>(after - pageFirstRows_.begin() - 1);
  return RowPointer{page, static_cast<std::uint8_t>(number - pageFirstRows_[page])};
}

void RowPlaces::forEachStored(std::uint32_t first, std::uint32_t end,
                              const std::function<void(RowPointer storedAt, RowPointer listed)>& visit) const {
  for (std::uint32_t index = first; index < end; ++index) {
    const auto [bits, size] = bitmap(index);
    for (std::size_t byte = 0; byte < size; ++byte) {
      for (unsigned bit = 0; bit < 8; ++bit) {
        if (!(bits[byte] >> bit & 1u)) continue;
        const RowPointer storedAt{pages_[index].page, static_cast<std::uint8_t>(byte * 8 + bit)};
        const auto forwarded = forwardedListedAt(packRowPointer(storedAt));
        visit(storedAt, forwarded ? unpackRowPointer(*forwarded) : storedAt);
      }
    }
  }
}

}  // namespace morvane::jet
