#include "storage/data_page.h"

#include <cstring>

namespace morvane::jet {

namespace {
constexpr std::size_t kOwnerOffset = 4;
constexpr std::uint16_t kOffsetMask = 0x1FFF;
constexpr std::uint16_t kDeletedFlag = 0x8000;
constexpr std::uint16_t kForwardedFlag = 0x4000;
}  // namespace

RowPointer readRowPointer(ByteView bytes, std::size_t at, const char* what) {
  return RowPointer{readU24(bytes, at + 1, what), readU8(bytes, at, what)};
}

DataPage::DataPage(const Format& format, PageRef page) : format_(&format), page_(std::move(page)) {}

bool DataPage::isLongValuePage() const {
  return isDataPage() && std::memcmp(page_->data() + kOwnerOffset, "LVAL", 4) == 0;
}

PageNumber DataPage::owner() const { return readU32(*page_, kOwnerOffset, "data page owner"); }

std::uint16_t DataPage::rowCount() const {
  return readU16(*page_, format_->dataPageRowCountOffset, "data page row count");
}

bool DataPage::rowTableFits() const {
  return format_->dataPageRowTableOffset + 2 * std::size_t{rowCount()} <= page_->size();
}

RowSlot DataPage::slot(unsigned row) const {
  const std::size_t tableEnd = format_->dataPageRowTableOffset + 2 * std::size_t{rowCount()};
  if (row >= rowCount() || tableEnd > page_->size())
    throw Error(ErrorKind::Corrupt, "row " + std::to_string(row) + " is not in the page's row table");
  const std::uint16_t raw = readU16(*page_, format_->dataPageRowTableOffset + 2 * row, "row table");
  RowSlot slot;
  slot.start = raw & kOffsetMask;
  slot.deleted = (raw & kDeletedFlag) != 0;
  slot.forwarded = (raw & kForwardedFlag) != 0;
  slot.end = row == 0 ? static_cast<std::uint16_t>(page_->size())
                      : readU16(*page_, format_->dataPageRowTableOffset + 2 * (row - 1), "row table") & kOffsetMask;
  if (!slot.deleted && (slot.start < tableEnd || slot.start > slot.end || slot.end > page_->size()))
    throw Error(ErrorKind::Corrupt,
                "row " + std::to_string(row) + " lies outside its page (bytes " + std::to_string(slot.start) + " to " +
                    std::to_string(slot.end) + ")");
  return slot;
}

ByteView DataPage::bytes(const RowSlot& slot) const {
  if (slot.start > slot.end || slot.end > page_->size()) return {};
  return ByteView(*page_).subspan(slot.start, slot.end - slot.start);
}

}  // namespace morvane::jet
