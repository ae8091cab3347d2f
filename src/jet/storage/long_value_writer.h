#ifndef MORVANE_JET_LONG_VALUE_WRITER_H
#define MORVANE_JET_LONG_VALUE_WRITER_H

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

  // Promises: the open page, if any, passed to `emit`.
  void finish();

  // The pages written (a bit each over the pages they span, which other
  // columns' pages share).
  const PageSet& pages() const { return pages_; }

 private:
  void open(PageNumber number);
  void flush();

  const Format& format_;
  std::function<PageNumber()> allocate_;
  PageSink emit_;
  DataPageBuilder builder_;
  bool isOpen_ = false;
  PageNumber openPage_ = 0;
  PageSet pages_;
};

}  // namespace morvane::jet

#endif
