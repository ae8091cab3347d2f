#include "storage/long_value.h"

#include <set>

namespace morvane::jet {

LongValueField readLongValueField(ByteView columnBytes) {
  if (columnBytes.size() < kLongValueFieldSize)
    throw Error(ErrorKind::Corrupt, "a long value's field is " + std::to_string(columnBytes.size()) + " bytes, not 12");
  const std::uint32_t word = readU32(columnBytes, 0, "long value length");
  if ((word & kLongValueInlineFlag) && (word & kLongValueSingleRowFlag))
    throw Error(ErrorKind::Corrupt, "a long value's field has an unknown kind");
  LongValueField field;
  field.kind = (word & kLongValueInlineFlag) ? LongValueKind::Inline
               : (word & kLongValueSingleRowFlag) ? LongValueKind::SingleRow
                                         : LongValueKind::Chained;
  field.length = word & kLongValueLengthMask;
  field.first = readRowPointer(columnBytes, kLongValuePointerOffset, "long value pointer");
  return field;
}

ByteView LongValueReader::rowAt(RowPointer where, DataPage& holder) {
  holder = DataPage(format_, file_.page(where.page));
  if (!holder.isLongValuePage())
    throw Error(ErrorKind::Corrupt,
                "long value row " + std::to_string(where.row) + " of page " + std::to_string(where.page) +
                    " is not on a long-value page");
  const RowSlot slot = holder.slot(where.row);
  if (slot.deleted)
    throw Error(
        ErrorKind::Corrupt,
        "long value row " + std::to_string(where.row) + " of page " + std::to_string(where.page) + " is deleted");
  return holder.bytes(slot);
}

Bytes LongValueReader::read(ByteView columnBytes, std::vector<RowPointer>* rowsVisited) {
  const LongValueField field = readLongValueField(columnBytes);
  if (field.kind == LongValueKind::Inline) {
    ByteView data = subView(columnBytes, kLongValueFieldSize, field.length, "inline long value");
    return Bytes(data.begin(), data.end());
  }
  DataPage holder(format_, nullptr);
  if (field.kind == LongValueKind::SingleRow) {
    if (rowsVisited) rowsVisited->push_back(field.first);
    ByteView row = rowAt(field.first, holder);
    ByteView data = subView(row, 0, field.length, "long value row");
    return Bytes(data.begin(), data.end());
  }
  Bytes value;
  std::set<RowPointer> seen;
  for (RowPointer next = field.first; value.size() < field.length;) {
    if (next.page == 0)
      throw Error(ErrorKind::Corrupt,
                  "a long-value chain ends after " + std::to_string(value.size()) + " of its " +
                      std::to_string(field.length) + " bytes");
    if (!seen.insert(next).second)
      throw Error(
          ErrorKind::Corrupt,
          "a long-value chain loops back to row " + std::to_string(next.row) + " of page " + std::to_string(next.page));
    if (rowsVisited) rowsVisited->push_back(next);
    ByteView row = rowAt(next, holder);
    const RowPointer following = readRowPointer(row, 0, "long value chain pointer");
    ByteView part = row.subspan(kLongValueChainPointerSize);
    const std::size_t wanted = std::min<std::size_t>(part.size(), field.length - value.size());
    value.insert(value.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(wanted));
    next = following;
  }
  return value;
}

}  // namespace morvane::jet
