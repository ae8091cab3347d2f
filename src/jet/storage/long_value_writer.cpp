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
  if (kind == LongValueKind::SingleRow) {
    if (!isOpen_ || !builder_.fits(value.size())) {
      flush();
      open(allocate_());
      if (!builder_.fits(value.size()))
        throw Error(ErrorKind::Internal,
                    "a long value of " + std::to_string(value.size()) + " bytes does not fit one page");
    }
    return RowPointer{openPage_, builder_.add(value)};
  }

  // A chained value: each row holds the pointer to the next row, then as
  // much of the value as the page has room for; the last points nowhere.
  RowPointer first;
  std::size_t done = 0;
  do {
    if (!isOpen_ || builder_.room() <= kLongValueChainPointerSize) {
      flush();
      open(allocate_());
    }
    const std::size_t part = std::min(value.size() - done, builder_.room() - kLongValueChainPointerSize);
    RowPointer next;
    if (done + part < value.size()) next = RowPointer{allocate_(), 0};
    Bytes row(kLongValueChainPointerSize + part);
    writeRowPointer(row, 0, next);
    std::copy(value.begin() + static_cast<std::ptrdiff_t>(done),
              value.begin() + static_cast<std::ptrdiff_t>(done + part), row.begin() + kLongValueChainPointerSize);
    const RowPointer at{openPage_, builder_.add(row)};
    if (done == 0) first = at;
    done += part;
    if (next.page != 0) {
      flush();
      open(next.page);
    }
  } while (done < value.size());
  return first;
}

}  // namespace morvane::jet
