/*
 * Packs values into rows of long-value pages and returns the pointer to each value's first row. A
 * value goes through begin, append and end in that order, with add doing all three, and finish
 * emits the page still open. A chained row starts with a pointer to its successor, so the
 * successor's page is allocated before the row is filled.
 */
#include "storage/long_value_writer.h"

namespace morvane::jet {

LongValueWriter::LongValueWriter(const Format& format, std::function<PageNumber()> allocate, PageSink emit)
    : format_(format), allocate_(std::move(allocate)), emit_(std::move(emit)), builder_(format) {}

void LongValueWriter::open(PageNumber number) {
  builder_ = DataPageBuilder(format_);
  pages_.add(number);
  openPage_ = number;
  isOpen_ = true;
}

void LongValueWriter::flush() {
  if (isOpen_) emit_(openPage_, builder_.finishLongValuePage());
  isOpen_ = false;
}

void LongValueWriter::finish() { flush(); }

RowPointer LongValueWriter::add(LongValueKind kind, ByteView value) {
  begin(kind, static_cast<std::uint32_t>(value.size()));
  append(value);
  return end();
}

void LongValueWriter::begin(LongValueKind kind, std::uint32_t length) {
  kind_ = kind;
  length_ = length;
  given_ = 0;
  first_ = RowPointer{};
  row_.clear();
  if (kind == LongValueKind::SingleRow) {
    // The row itself is added only in end, so the room is checked here against the whole length;
    // the second check, on a fresh page, catches a value no page can hold.
    if (!isOpen_ || !builder_.fits(length)) {
      flush();
      open(allocate_());
      if (!builder_.fits(length))
        throw Error(ErrorKind::Internal, "a long value of " + std::to_string(length) + " bytes does not fit one page");
    }
    return;
  }
  startRow();
}

// A chained value: each row holds the pointer to the next row, then as much
// of the value as the page has room for; the last points nowhere.
void LongValueWriter::startRow() {
  // A page with room for the pointer alone would hold no byte of the value.
  if (!isOpen_ || builder_.room() <= kLongValueChainPointerSize) {
    flush();
    open(allocate_());
  }
  // With 100 bytes to store and room for 64, this row takes 60 and a next page is allocated; the
  // row there takes the other 40.
  rowTakes_ = std::min<std::size_t>(length_ - given_, builder_.room() - kLongValueChainPointerSize);
  nextPage_ = given_ + rowTakes_ < length_ ? allocate_() : 0;
  row_.assign(kLongValueChainPointerSize, 0);
  // Row 0 is right because finishRow opens that page fresh for it.
  writeRowPointer(row_, 0, RowPointer{nextPage_, 0});
}

void LongValueWriter::finishRow() {
  const RowPointer at{openPage_, builder_.add(row_)};
  if (first_.page == 0) first_ = at;
  if (nextPage_ != 0) {
    flush();
    open(nextPage_);
  }
}

void LongValueWriter::append(ByteView part) {
  if (kind_ == LongValueKind::SingleRow) {
    row_.insert(row_.end(), part.begin(), part.end());
    given_ += static_cast<std::uint32_t>(part.size());
    return;
  }
  while (!part.empty()) {
    const std::size_t taken = std::min(part.size(), kLongValueChainPointerSize + rowTakes_ - row_.size());
    row_.insert(row_.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(taken));
    given_ += static_cast<std::uint32_t>(taken);
    part = part.subspan(taken);
    // The value's last row is left for end to finish, which also covers an empty value, stored as
    // a pointer alone.
    if (row_.size() == kLongValueChainPointerSize + rowTakes_ && given_ < length_) {
      finishRow();
      startRow();
    }
  }
}

RowPointer LongValueWriter::end() {
  if (given_ != length_)
    throw Error(ErrorKind::Internal, "a long value of " + std::to_string(length_) + " bytes was given " +
                                         std::to_string(given_));
  if (kind_ == LongValueKind::SingleRow) return RowPointer{openPage_, builder_.add(row_)};
  finishRow();
  return first_;
}

}  // namespace morvane::jet
