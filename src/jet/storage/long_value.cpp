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

Bytes LongValueReader::read(ByteView columnBytes, const RowTaken& rowTaken) {
  Bytes value;
  readParts(columnBytes, [&value](ByteView part) { value.insert(value.end(), part.begin(), part.end()); },
            rowTaken);
  return value;
}

RowPointer LongValueReader::nextRow(RowPointer row) {
  DataPage holder(format_, nullptr);
  return readRowPointer(rowAt(row, holder), 0, "long value chain pointer");
}

// Brent's method: the row marked is the one met when the count of rows
// since the last mark reached a power of two. A chain that comes back to a
// row it took comes back, from then on, to every row after it in the same
// order, so once the mark is on that loop the chain meets the mark again
// before the next mark is made: after at most about three times the rows
// before the loop closes.
struct LongValueReader::LoopSearch {
  RowPointer marked;
  bool anyMarked = false;
  std::uint64_t marks = 0;        // the number of the row marked, counted from the first
  std::uint64_t sinceMarked = 0;
  std::uint64_t markAfter = 1;

  // Requires: `row` the chain's row number `taken` (from 0), rows given in
  // turn. Promises: true when `row` is the row marked, met again: the
  // chain loops, every `taken - marks` rows.
  bool meets(RowPointer row, std::uint64_t taken) {
    if (anyMarked && row == marked) return true;
    if (sinceMarked++ == markAfter) {
      marked = row;
      anyMarked = true;
      marks = taken;
      sinceMarked = 0;
      markAfter *= 2;
    }
    return false;
  }
};

void LongValueReader::refuseLoop(RowPointer first, std::uint64_t loopLength, std::uint64_t rowsTaken) {
  // The first row the chain takes twice is the first that the row
  // `loopLength` rows further on is again: both walked from the first row
  // side by side.
  RowPointer behind = first, ahead = first;
  for (std::uint64_t i = 0; i < loopLength; ++i) ahead = nextRow(ahead);
  std::uint64_t takenAgainAt = loopLength;
  while (!(behind == ahead)) {
    behind = nextRow(behind);
    ahead = nextRow(ahead);
    ++takenAgainAt;
  }
  if (takenAgainAt >= rowsTaken) return;
  throw Error(ErrorKind::Corrupt, "a long-value chain loops back to row " + std::to_string(behind.row) + " of page " +
                                      std::to_string(behind.page));
}

void LongValueReader::readParts(ByteView columnBytes, const std::function<void(ByteView part)>& part,
                                const RowTaken& rowTaken) {
  const LongValueField field = readLongValueField(columnBytes);
  if (field.kind == LongValueKind::Inline) {
    part(subView(columnBytes, kLongValueFieldSize, field.length, "inline long value"));
    return;
  }
  DataPage holder(format_, nullptr);
  if (field.kind == LongValueKind::SingleRow) {
    if (rowTaken) rowTaken(field.first);
    part(subView(rowAt(field.first, holder), 0, field.length, "long value row"));
    return;
  }
  // A chain that comes back to a row it took is refused, naming the first
  // row taken twice, with nothing held a row of the chain. Its length ends
  // most such chains before long; one that comes back without adding a
  // byte would not end, and the search finds it as it is read.
  LoopSearch search;
  std::uint64_t taken = 0;
  std::uint32_t done = 0;
  RowPointer next = field.first;
  while (done < field.length) {
    if (next.page == 0)
      throw Error(ErrorKind::Corrupt,
                  "a long-value chain ends after " + std::to_string(done) + " of its " +
                      std::to_string(field.length) + " bytes");
    if (search.meets(next, taken)) refuseLoop(field.first, taken - search.marks, taken + 1);
    if (rowTaken) rowTaken(next);
    ByteView row = rowAt(next, holder);
    const RowPointer following = readRowPointer(row, 0, "long value chain pointer");
    ByteView data = row.subspan(kLongValueChainPointerSize);
    const auto wanted = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), field.length - done));
    part(data.first(wanted));
    done += wanted;
    ++taken;
    next = following;
  }
  // Whether the rows taken came back to one of them: a chain that did would
  // go on round its loop, and is followed on (row pointers only) far enough
  // to meet its mark. Access ends a value's last row with no next row, so
  // this reads nothing more of a sound chain; a chain that leads on to rows
  // that end, cannot be read or loop only beyond the value's rows took none
  // twice.
  const std::uint64_t rowsOfValue = taken;
  for (const std::uint64_t enough = 4 * rowsOfValue + 8; next.page != 0 && taken < enough; ++taken) {
    if (search.meets(next, taken)) {
      refuseLoop(field.first, taken - search.marks, rowsOfValue);
      return;
    }
    try {
      next = nextRow(next);
    } catch (const Error&) {
      return;
    }
  }
}

}  // namespace morvane::jet
