/*
 * Packs rows into a data page from both ends: row bytes fill it downwards from the page end while
 * the table of row offsets grows upwards. Callers ask fits before each add, and finish then lays
 * the header over a copy of the page.
 */
#include "data_page_builder.h"

#include <algorithm>

namespace morvane::jet {

namespace {
constexpr std::size_t kFreeSpaceOffset = 2;
constexpr std::size_t kOwnerOffset = 4;
constexpr std::size_t kRowOffsetSize = 2;
constexpr std::uint16_t kMaxRows = 255;

void put16(Bytes& page, std::size_t at, std::size_t value) {
  page[at] = static_cast<std::uint8_t>(value);
  page[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
}  // namespace

DataPageBuilder::DataPageBuilder(const Format& format)
    : format_(&format), page_(format.pageSize, 0), rowsStart_(format.pageSize) {}

// Counts the new row's own table slot too. With a 4096-byte page and the table at offset 14, an
// empty page takes a row of up to 4096 - 16 = 4080 bytes.
bool DataPageBuilder::fits(std::size_t size) const {
  const std::size_t tableEnd = format_->dataPageRowTableOffset + kRowOffsetSize * (rowCount_ + 1);
  return rowCount_ < kMaxRows && tableEnd + size <= rowsStart_;
}

// Requires fits(row.size()); nothing is checked here, and a larger row would make rowsStart_ wrap
// around.
std::uint8_t DataPageBuilder::add(ByteView row) {
  rowsStart_ -= row.size();
  std::copy(row.begin(), row.end(), page_.begin() + static_cast<std::ptrdiff_t>(rowsStart_));
  put16(page_, format_->dataPageRowTableOffset + kRowOffsetSize * rowCount_, rowsStart_);
  return static_cast<std::uint8_t>(rowCount_++);
}

Bytes DataPageBuilder::finish(ByteView header, PageNumber owner) const {
  Bytes page = page_;
  // The header goes in first, because the owner, row count and free space written below replace
  // the values it brings along.
  std::copy(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(format_->dataPageRowTableOffset),
            page.begin());
  for (int i = 0; i < 4; ++i) page[kOwnerOffset + i] = static_cast<std::uint8_t>(owner >> (8 * i));
  put16(page, format_->dataPageRowCountOffset, rowCount_);
  put16(page, kFreeSpaceOffset, rowsStart_ - format_->dataPageRowTableOffset - kRowOffsetSize * rowCount_);
  return page;
}

}  // namespace morvane::jet
