#include "storage/long_value.h"

#include <algorithm>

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
  Bytes value;
  readParts(columnBytes, [&value](ByteView part) { value.insert(value.end(), part.begin(), part.end()); },
            rowsVisited);
  return value;
}

void LongValueReader::readParts(ByteView columnBytes, const std::function<void(ByteView part)>& part,
                                std::vector<RowPointer>* rowsVisited) {
  const LongValueField field = readLongValueField(columnBytes);
  if (field.kind == LongValueKind::Inline) {
    part(subView(columnBytes, kLongValueFieldSize, field.length, "inline long value"));
    return;
  }
  DataPage holder(format_, nullptr);
  if (field.kind == LongValueKind::SingleRow) {
    if (rowsVisited) rowsVisited->push_back(field.first);
    part(subView(rowAt(field.first, holder), 0, field.length, "long value row"));
    return;
  }
  // A chain that comes back to a row it took is refused. Its length ends
  // most such chains before long; one that comes back without adding a byte
  // would not end, and Brent's method finds that it loops with no more than
  // the row last marked: the row met when the count of rows reached a
  // power of two. The rows listed then name the first taken twice.
  chain_.clear();
  std::uint64_t marked = 0;
  bool anyMarked = false;
  std::size_t sinceMarked = 0;
  std::size_t markAfter = 1;
  std::uint32_t done = 0;
  for (RowPointer next = field.first; done < field.length;) {
    if (next.page == 0)
      throw Error(ErrorKind::Corrupt,
                  "a long-value chain ends after " + std::to_string(done) + " of its " +
                      std::to_string(field.length) + " bytes");
    const std::uint64_t place = std::uint64_t{next.page} << 8 | next.row;
    if (anyMarked && place == marked) {
      chain_.push_back(place);
      refuseLoop();
    }
    if (sinceMarked++ == markAfter) {
      marked = place;
      anyMarked = true;
      sinceMarked = 0;
      markAfter *= 2;
    }
    chain_.push_back(place);
    if (rowsVisited) rowsVisited->push_back(next);
    ByteView row = rowAt(next, holder);
    const RowPointer following = readRowPointer(row, 0, "long value chain pointer");
    ByteView data = row.subspan(kLongValueChainPointerSize);
    const auto wanted = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), field.length - done));
    part(data.first(wanted));
    done += wanted;
    next = following;
  }
  refuseLoop();
}

void LongValueReader::refuseLoop() const {
  if (chain_.size() < 2) return;
  // Each row with the place it was taken at, by row: the second place of
  // a row taken twice is where the chain came back to it.
  std::vector<std::pair<std::uint64_t, std::size_t>> byRow(chain_.size());
  for (std::size_t i = 0; i < chain_.size(); ++i) byRow[i] = {chain_[i], i};
  std::sort(byRow.begin(), byRow.end());
  std::size_t firstAgain = chain_.size();
  for (std::size_t i = 1; i < byRow.size(); ++i)
    if (byRow[i].first == byRow[i - 1].first) firstAgain = std::min(firstAgain, byRow[i].second);
  if (firstAgain == chain_.size()) return;
  const std::uint64_t place = chain_[firstAgain];
  throw Error(ErrorKind::Corrupt, "a long-value chain loops back to row " + std::to_string(place & 0xFF) +
                                      " of page " + std::to_string(place >> 8));
}

}  // namespace morvane::jet
