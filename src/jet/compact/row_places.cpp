#include "compact/row_places.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/bit_count.h"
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
    pages_.push_back(StoredPage{storedAt.page, onCopyPage, copyPage, static_cast<std::uint32_t>(bits_.size()), 0, 0, 0});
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
  const std::size_t bitsEnd = bits_.size();
  bits_.resize(bitsEnd + kBitmapPadding);
  bits_.shrink_to_fit();
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    StoredPage& page = pages_[i];
    const std::size_t pageBitsEnd = i + 1 < pages_.size() ? pages_[i + 1].bitsAt : bitsEnd;
    page.bitmapBytes = static_cast<std::uint8_t>(pageBitsEnd - page.bitsAt);
    std::uint32_t rows = 0;
    for (std::size_t at = page.bitsAt; at < pageBitsEnd; ++at) rows += countSetBits(bits_[at]);
    const std::uint32_t firstNumber = pageFirstRows_[page.firstCopyPage] + page.firstRowOnCopyPage;
    if (page.firstCopyPage + 1u < pageFirstRows_.size())
      rows = std::min(rows, pageFirstRows_[page.firstCopyPage + 1u] - firstNumber);
    page.rowsOnFirstCopyPage = static_cast<std::uint16_t>(rows);
  }
  // Sorted where they are, so that no second list of pages is held: the
  // order they were added in is that of their bitmaps.
  std::sort(pages_.begin(), pages_.end(), [](const StoredPage& a, const StoredPage& b) { return a.page < b.page; });
  for (std::size_t i = 1; i < pages_.size(); ++i)
    if (pages_[i].page == pages_[i - 1].page)
      throw Error(ErrorKind::Corrupt, "page " + std::to_string(pages_[i].page) + " holds rows of two tables");
  pagesAdded_.resize(pages_.size());
  for (std::uint32_t i = 0; i < pagesAdded_.size(); ++i) pagesAdded_[i] = i;
  std::sort(pagesAdded_.begin(), pagesAdded_.end(),
            [&](std::uint32_t a, std::uint32_t b) { return pages_[a].bitsAt < pages_[b].bitsAt; });

  const PageNumber pageEnd = pages_.empty() ? 0 : pages_.back().page + 1;
  holding_.assign((std::size_t{pageEnd} + 63) / 64, HoldingWord{0, 0});
  for (const StoredPage& page : pages_) holding_[page.page / 64].bits |= std::uint64_t{1} << (page.page % 64);
  std::uint32_t before = 0;
  for (HoldingWord& word : holding_) {
    word.before = before;
    before += countSetBits(word.bits);
  }
  std::sort(forwarded_.begin(), forwarded_.end());
  forwardedByListed_.resize(forwarded_.size());
  for (std::uint32_t i = 0; i < forwarded_.size(); ++i) forwardedByListed_[i] = i;
  std::sort(forwardedByListed_.begin(), forwardedByListed_.end(),
            [&](std::uint32_t a, std::uint32_t b) { return forwarded_[a].second < forwarded_[b].second; });
}

std::optional<std::uint32_t> RowPlaces::forwardedListedAt(std::uint32_t storedAt) const {
  auto found = std::lower_bound(forwarded_.begin(), forwarded_.end(), storedAt,
                                [](const auto& row, std::uint32_t place) { return row.first < place; });
  if (found == forwarded_.end() || found->first != storedAt) return std::nullopt;
  return found->second;
}

const RowPlaces::StoredPage* RowPlaces::storedPage(PageNumber page) const {
  const std::size_t wordAt = page / 64;
  if (wordAt >= holding_.size()) return nullptr;
  const HoldingWord& word = holding_[wordAt];
  const unsigned pageBit = page % 64;
  if (!(word.bits >> pageBit & 1u)) return nullptr;
  return &pages_[word.before + countSetBits(word.bits & ((std::uint64_t{1} << pageBit) - 1))];
}

std::optional<RowPlaces::Located> RowPlaces::locateStored(RowPointer storedAt) const {
  const StoredPage* stored = storedPage(storedAt.page);
  if (!stored) return std::nullopt;
  const StoredPage& page = *stored;
  const auto [bits, size] = bitmap(page);
  const std::size_t byte = storedAt.row / 8u;
  if (byte >= size || !(bits[byte] >> (storedAt.row % 8u) & 1u)) return std::nullopt;
  // The rank of the row's bit among the page's, eight bytes at a time.
  std::uint32_t rank = 0;
  std::size_t at = 0;
  for (; at + 8 <= byte; at += 8) {
    std::uint64_t bitsWord;
    std::memcpy(&bitsWord, bits + at, 8);
    rank += countSetBits(bitsWord);
  }
  // Eight bytes are read whatever the bitmap's size (bits_ ends in padding
  // for that): the bits past the row's, those of the next page included,
  // are masked off.
  std::uint64_t bitsWord;
  std::memcpy(&bitsWord, bits + at, 8);
  const unsigned below = storedAt.row - static_cast<unsigned>(at * 8);  // bits of `bitsWord` before the row's
  rank += countSetBits(bitsWord & ((std::uint64_t{1} << below) - 1));
  return Located{&page, rank};
}

RowPlaces::Located RowPlaces::locate(RowPointer listed) const {
  const std::uint32_t key = packRowPointer(listed);
  if (const auto located = locateStored(listed)) {
    // Where a forwarded row's bytes are is not where it is listed.
    if (located->page->holdsForwarded && forwardedListedAt(key)) noLiveRow(listed);
    return *located;
  }
  // A row listed where it is not stored: the stub of a forwarded row.
  auto stub = std::lower_bound(forwardedByListed_.begin(), forwardedByListed_.end(), key,
                               [&](std::uint32_t index, std::uint32_t place) { return forwarded_[index].second < place; });
  if (stub != forwardedByListed_.end() && forwarded_[*stub].second == key)
    return *locateStored(unpackRowPointer(forwarded_[*stub].first));
  noLiveRow(listed);
}

std::uint32_t RowPlaces::numberOf(const Located& located) const {
  return pageFirstRows_[located.page->firstCopyPage] + located.page->firstRowOnCopyPage + located.rank;
}

RowPointer RowPlaces::placeOf(RowPointer listed) const {
  const Located located = locate(listed);
  const StoredPage& stored = *located.page;
  if (located.rank < stored.rowsOnFirstCopyPage)
    return RowPointer{stored.firstCopyPage, static_cast<std::uint8_t>(stored.firstRowOnCopyPage + located.rank)};
  const std::uint32_t number = numberOf(located);
  // The last page whose first row is not past `number`: pages left empty
  // (a table that keeps one page and no rows) share their first with the
  // next. The rows of one source page fill a page or two of the copy: the
  // pages after the one its source page's first row went to are looked at
  // first, one by one.
  const auto end = pageFirstRows_.end();
  auto after = pageFirstRows_.begin() + stored.firstCopyPage + 1;
  for (int step = 0; step < 4 && after != end && *after <= number; ++step) ++after;
  if (after != end && *after <= number) after = std::upper_bound(after, end, number);
  const auto page = static_cast<std::uint32_t>(after - pageFirstRows_.begin() - 1);
  return RowPointer{page, static_cast<std::uint8_t>(number - pageFirstRows_[page])};
}

void RowPlaces::placesOf(std::span<const RowPointer> listed, std::span<RowPointer> places) const {
  if (places.size() != listed.size()) throw Error(ErrorKind::Internal, "row places asked into a list of another size");
  // Prefetches are hints: a row no page holds is left to placeOf to refuse.
  for (RowPointer row : listed)
    if (const StoredPage* page = storedPage(row.page)) __builtin_prefetch(page);
  for (RowPointer row : listed)
    if (const StoredPage* page = storedPage(row.page)) __builtin_prefetch(bits_.data() + page->bitsAt + row.row / 8u);
  for (std::size_t i = 0; i < listed.size(); ++i) places[i] = placeOf(listed[i]);
}

void RowPlaces::forEachOnCopyPages(
    std::uint32_t first, std::uint32_t end,
    const std::function<void(RowPointer storedAt, RowPointer listed, RowPointer place)>& visit) const {
  if (first >= end || end > pageFirstRows_.size())
    throw Error(ErrorKind::Internal, "rows asked of pages the copy does not hold");
  const std::uint32_t firstRow = pageFirstRows_[first];
  const std::uint32_t endRow = end < pageFirstRows_.size() ? pageFirstRows_[end] : rowCount_;
  if (firstRow == endRow) return;
  auto firstNumber = [&](std::uint32_t added) {
    const StoredPage& page = pages_[pagesAdded_[added]];
    return pageFirstRows_[page.firstCopyPage] + page.firstRowOnCopyPage;
  };
  // The stored pages' rows are numbered on from one page to the next, in
  // the order added: the first row asked is on the last page whose first
  // row is not past it.
  std::uint32_t low = 0;
  std::uint32_t high = static_cast<std::uint32_t>(pagesAdded_.size());
  while (high - low > 1) {
    const std::uint32_t middle = low + (high - low) / 2;
    (firstNumber(middle) <= firstRow ? low : high) = middle;
  }
  const auto copyPages = static_cast<std::uint32_t>(pageFirstRows_.size());
  for (std::uint32_t added = low; added < pagesAdded_.size(); ++added) {
    const StoredPage& page = pages_[pagesAdded_[added]];
    std::uint32_t number = firstNumber(added);
    std::uint32_t copyPage = page.firstCopyPage;
    const auto [bits, size] = bitmap(page);
    for (std::size_t byte = 0; byte < size; ++byte) {
      for (unsigned bit = 0; bit < 8; ++bit) {
        if (!(bits[byte] >> bit & 1u)) continue;
        if (number >= endRow) return;
        if (number >= firstRow) {
          // Pages left empty share their first row with the next.
          while (copyPage + 1 < copyPages && pageFirstRows_[copyPage + 1] <= number) ++copyPage;
          const RowPointer storedAt{page.page, static_cast<std::uint8_t>(byte * 8 + bit)};
          const auto forwarded = page.holdsForwarded ? forwardedListedAt(packRowPointer(storedAt)) : std::nullopt;
          visit(storedAt, forwarded ? unpackRowPointer(*forwarded) : storedAt,
                RowPointer{copyPage, static_cast<std::uint8_t>(number - pageFirstRows_[copyPage])});
        }
        ++number;
      }
    }
  }
}

}  // namespace morvane::jet
