#include "storage/data_page_builder.h"

#include <algorithm>

namespace morvane::jet {

DataPageFill::DataPageFill(const Format& format)
    : rowTableOffset_(format.dataPageRowTableOffset), rowsStart_(format.pageSize) {}

bool DataPageFill::fits(std::size_t size) const {
  const std::size_t tableEnd = rowTableOffset_ + kRowTableEntrySize * (rowCount_ + 1);
  return rowCount_ < kMaxRowsPerPage && tableEnd + size <= rowsStart_;
}

std::size_t DataPageFill::room() const {
  const std::size_t tableEnd = rowTableOffset_ + kRowTableEntrySize * (rowCount_ + 1);
  return rowCount_ < kMaxRowsPerPage && tableEnd < rowsStart_ ? rowsStart_ - tableEnd : 0;
}

std::size_t DataPageFill::add(std::size_t size) {
  rowsStart_ -= size;
  ++rowCount_;
  return rowsStart_;
}

DataPageBuilder::DataPageBuilder(const Format& format) : format_(&format), page_(format.pageSize, 0), fill_(format) {}

std::uint8_t DataPageBuilder::add(ByteView row) {
  const auto number = static_cast<std::uint8_t>(fill_.rowCount());
  const std::size_t start = fill_.add(row.size());
  std::copy(row.begin(), row.end(), page_.begin() + static_cast<std::ptrdiff_t>(start));
  writeU16(page_, format_->dataPageRowTableOffset + kRowTableEntrySize * number, start);
  return number;
}

Bytes DataPageBuilder::finish(PageNumber owner) const { return finishWithOwner(owner); }

// Reading the owner bytes as an integer lets writeU32 put them back in the same order.
Bytes DataPageBuilder::finishLongValuePage() const { return finishWithOwner(readU32(kLongValueOwner, 0, "owner")); }

Bytes DataPageBuilder::finishWithOwner(std::uint32_t ownerField) const {
  Bytes page = page_;
  page[0] = static_cast<std::uint8_t>(PageType::Data);
  page[kPageMarkOffset] = kPageMark;
  writeU32(page, kPageOwnerOffset, ownerField);
  writeU16(page, format_->dataPageRowCountOffset, fill_.rowCount());
  writeU16(page, kPageFreeSpaceOffset,
           fill_.rowsStart() - format_->dataPageRowTableOffset - kRowTableEntrySize * fill_.rowCount());
  return page;
}

}  // namespace morvane::jet
