#include "storage/data_page_builder.h"

#include <algorithm>

namespace morvane::jet {

namespace {
constexpr std::size_t kFreeSpaceOffset = 2;
constexpr std::size_t kOwnerOffset = 4;
constexpr std::size_t kRowOffsetSize = 2;
constexpr std::uint8_t kLongValueOwner[] = {'L', 'V', 'A', 'L'};
constexpr std::uint8_t kDataPageMark = 1;  // the byte after the type, always 1
}  // namespace

DataPageBuilder::DataPageBuilder(const Format& format)
    : format_(&format), page_(format.pageSize, 0), rowsStart_(format.pageSize) {}

bool DataPageBuilder::fits(std::size_t size) const {
  const std::size_t tableEnd = format_->dataPageRowTableOffset + kRowOffsetSize * (rowCount_ + 1);
  return rowCount_ < kMaxRows && tableEnd + size <= rowsStart_;
}

std::size_t DataPageBuilder::room() const {
  const std::size_t tableEnd = format_->dataPageRowTableOffset + kRowOffsetSize * (rowCount_ + 1);
  return rowCount_ < kMaxRows && tableEnd < rowsStart_ ? rowsStart_ - tableEnd : 0;
}

std::uint8_t DataPageBuilder::add(ByteView row) {
  rowsStart_ -= row.size();
  std::copy(row.begin(), row.end(), page_.begin() + static_cast<std::ptrdiff_t>(rowsStart_));
  writeU16(page_, format_->dataPageRowTableOffset + kRowOffsetSize * rowCount_, rowsStart_);
  return static_cast<std::uint8_t>(rowCount_++);
}

Bytes DataPageBuilder::finish(PageNumber owner) const { return finishWithOwner(owner); }

Bytes DataPageBuilder::finishLongValuePage() const { return finishWithOwner(readU32(kLongValueOwner, 0, "owner")); }

Bytes DataPageBuilder::finishWithOwner(std::uint32_t ownerField) const {
  Bytes page = page_;
  page[0] = static_cast<std::uint8_t>(PageType::Data);
  page[1] = kDataPageMark;
  writeU32(page, kOwnerOffset, ownerField);
  writeU16(page, format_->dataPageRowCountOffset, rowCount_);
  writeU16(page, kFreeSpaceOffset, rowsStart_ - format_->dataPageRowTableOffset - kRowOffsetSize * rowCount_);
  return page;
}

}  // namespace morvane::jet
