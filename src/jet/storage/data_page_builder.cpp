/*
 * Packs rows into one page buffer, the row table growing up from the head while row bytes grow
 * down from the page end. A caller checks the space, adds rows, then finishes the page, which
 * fills in the head fields on a copy.
 */
#include "storage/data_page_builder.h"

#include <algorithm>

namespace morvane::jet {

DataPageBuilder::DataPageBuilder(const Format& format)
    : format_(&format), page_(format.pageSize, 0), rowsStart_(format.pageSize) {}

bool DataPageBuilder::fits(std::size_t size) const {
  // The + 1 counts the table entry the new row itself will need.
  const std::size_t tableEnd = format_->dataPageRowTableOffset + kRowTableEntrySize * (rowCount_ + 1);
  return rowCount_ < kMaxRowsPerPage && tableEnd + size <= rowsStart_;
}

std::size_t DataPageBuilder::room() const {
  const std::size_t tableEnd = format_->dataPageRowTableOffset + kRowTableEntrySize * (rowCount_ + 1);
  return rowCount_ < kMaxRowsPerPage && tableEnd < rowsStart_ ? rowsStart_ - tableEnd : 0;
}

std::uint8_t DataPageBuilder::add(ByteView row) {
  rowsStart_ -= row.size();
  std::copy(row.begin(), row.end(), page_.begin() + static_cast<std::ptrdiff_t>(rowsStart_));
  writeU16(page_, format_->dataPageRowTableOffset + kRowTableEntrySize * rowCount_, rowsStart_);
  return static_cast<std::uint8_t>(rowCount_++);
}

Bytes DataPageBuilder::finish(PageNumber owner) const { return finishWithOwner(owner); }

// Reading the owner bytes as an integer lets writeU32 put them back in the same order.
Bytes DataPageBuilder::finishLongValuePage() const { return finishWithOwner(readU32(kLongValueOwner, 0, "owner")); }

Bytes DataPageBuilder::finishWithOwner(std::uint32_t ownerField) const {
  // Working on a copy leaves the builder unchanged by finishing.
  Bytes page = page_;
  page[0] = static_cast<std::uint8_t>(PageType::Data);
  page[kPageMarkOffset] = kPageMark;
  writeU32(page, kPageOwnerOffset, ownerField);
  writeU16(page, format_->dataPageRowCountOffset, rowCount_);
  // With a table offset of 14, a 4096-byte page and one 100-byte row, this is 3996 - 14 - 2 =
  // 3980.
  writeU16(page, kPageFreeSpaceOffset, rowsStart_ - format_->dataPageRowTableOffset - kRowTableEntrySize * rowCount_);
  return page;
}

}  // namespace morvane::jet
