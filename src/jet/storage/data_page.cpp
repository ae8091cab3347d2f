/*
 * Finds rows in a data page through the row table near its head. A caller asks for a slot by row
 * number, which decodes and checks one table entry, then passes that slot back to get the row's
 * bytes. Nothing is cached: each call reads the page again.
 */
#include "storage/data_page.h"

#include <cstring>

namespace morvane::jet {

RowPointer readRowPointer(ByteView bytes, std::size_t at, const char* what) {
  return RowPointer{readU24(bytes, at + 1, what), readU8(bytes, at, what)};
}

void writeRowPointer(std::span<std::uint8_t> bytes, std::size_t at, RowPointer pointer) {
  bytes[at] = pointer.row;
  writeU24(bytes, at + 1, pointer.page);
}

DataPage::DataPage(const Format& format, PageRef page) : format_(&format), page_(std::move(page)) {}

bool DataPage::isLongValuePage() const {
  return isDataPage() && std::memcmp(page_->data() + kPageOwnerOffset, kLongValueOwner, sizeof kLongValueOwner) == 0;
}

PageNumber DataPage::owner() const { return readU32(*page_, kPageOwnerOffset, "data page owner"); }

std::uint16_t DataPage::rowCount() const {
  return readU16(*page_, format_->dataPageRowCountOffset, "data page row count");
}

bool DataPage::rowTableFits() const {
  return format_->dataPageRowTableOffset + kRowTableEntrySize * rowCount() <= page_->size();
}

RowSlot DataPage::slot(unsigned row) const {
  const std::size_t tableStart = format_->dataPageRowTableOffset;
  const std::size_t tableEnd = tableStart + kRowTableEntrySize * rowCount();
  // The whole table must fit, not just this entry, because the bounds check below relies on
  // tableEnd.
  if (row >= rowCount() || tableEnd > page_->size())
    throw Error(ErrorKind::Corrupt, "row " + std::to_string(row) + " is not in the page's row table");
  const std::uint16_t raw = readU16(*page_, tableStart + kRowTableEntrySize * row, "row table");
  RowSlot slot;
  // The offset shares its entry with the flags: 0x4F00 is a forwarded row starting at 0x0F00.
  slot.start = raw & kRowOffsetMask;
  slot.deleted = (raw & kRowDeletedFlag) != 0;
  slot.forwarded = (raw & kRowForwardedFlag) != 0;
  // The previous entry's flags are masked off, since its offset bounds this row even when that row
  // is deleted.
  slot.end = row == 0 ? static_cast<std::uint16_t>(page_->size())
                      : readU16(*page_, tableStart + kRowTableEntrySize * (row - 1), "row table") & kRowOffsetMask;
  // Deleted slots skip this check, so their start and end may be out of order or off the page.
  if (!slot.deleted && (slot.start < tableEnd || slot.start > slot.end || slot.end > page_->size()))
    throw Error(ErrorKind::Corrupt,
                "row " + std::to_string(row) + " lies outside its page (bytes " + std::to_string(slot.start) + " to " +
                    std::to_string(slot.end) + ")");
  return slot;
}

ByteView DataPage::bytes(const RowSlot& slot) const {
  // A deleted slot can arrive here with unchecked bounds; it gives an empty view instead of a
  // wrapped length.
  if (slot.start > slot.end || slot.end > page_->size()) return {};
  return ByteView(*page_).subspan(slot.start, slot.end - slot.start);
}

}  // namespace morvane::jet
