#ifndef MORVANE_JET_LONG_VALUE_WRITER_H
#define MORVANE_JET_LONG_VALUE_WRITER_H

#include <utility>
#include <vector>

#include "storage/data_page_builder.h"
#include "storage/long_value.h"
#include "storage/usage_map.h"

namespace morvane::jet {

// Writes the long values of one column (layout in long_value.h) afresh onto
// long-value pages of their own, packed full in the order given: a value
// kept in one row goes into the open page when it fits there, else into a
// new one; a chained value fills what the open page has left and goes on
// at the start of new pages. Holds the one open page.
class LongValueWriter {
 public:
  // Requires: `allocate` gives each new page its number in the copy;
  // `emit` takes each finished page.
  LongValueWriter(const Format& format, std::function<PageNumber()> allocate, PageSink emit);
  LongValueWriter(const LongValueWriter&) = delete;
  LongValueWriter& operator=(const LongValueWriter&) = delete;

  // Requires: `kind` is SingleRow or Chained.
  // Promises: the value written; where its (first) row is, the pointer its
  // field holds. Error when a one-row value is larger than a page holds.
  RowPointer add(LongValueKind kind, ByteView value);

  // The same for a value given in parts, as it is read: begin with its kind
  // and length, append every part in order, then end, which gives where
  // its (first) row is. A chained value is written as its parts come,
  // holding no more than a row of it.
  // Requires: parts of `length` bytes in all between begin and end.
  void begin(LongValueKind kind, std::uint32_t length);
  void append(ByteView part);
  RowPointer end();

  // Promises: the open page, if any, passed to `emit`.
  void finish();

  // The pages written (a bit each over the pages they span, which other
  // columns' pages share).
  const PageSet& pages() const { return pages_; }
  // Promises: pages(), handed over: the writer holds none from now on.
  PageSet takePages() { return std::exchange(pages_, PageSet()); }

 private:
  void open(PageNumber number);
  void flush();
  // Promises: the row of the value begun that is filling started on the
  // open page (a new page when it has no room for one), the next row's
  // page allocated when the value goes on past it.
  void startRow();
  // Requires: the row filling, its part all there. Promises: it added to
  // the open page, and the next row's page opened when there is one.
  void finishRow();

  const Format& format_;
  std::function<PageNumber()> allocate_;
  PageSink emit_;
  DataPageBuilder builder_;
  bool isOpen_ = false;
  PageNumber openPage_ = 0;
  PageSet pages_;

  // The value begun: its kind and length, how much of it is written or
  // in `row_`, where its first row went, and the row filling: its bytes
  // (the next row's pointer, then its part of the value), how many of
  // the value it takes in all, and the page of the row after it (0 when
  // it is the last).
  LongValueKind kind_ = LongValueKind::Chained;
  std::uint32_t length_ = 0;
  std::uint32_t given_ = 0;
  RowPointer first_;
  Bytes row_;
  std::size_t rowTakes_ = 0;
  PageNumber nextPage_ = 0;
};

}  // namespace morvane::jet

#endif
