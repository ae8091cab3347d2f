#ifndef MORVANE_JET_LONG_VALUE_H
#define MORVANE_JET_LONG_VALUE_H

#include <vector>

#include "storage/data_page.h"
#include "storage/long_value_format.h"

namespace morvane::jet {

// Where a memo or OLE value's bytes are: long_value_format.h.
enum class LongValueKind { Inline, SingleRow, Chained };

struct LongValueField {
  LongValueKind kind = LongValueKind::Inline;
  std::uint32_t length = 0;
  RowPointer first;
};

// Requires: the column's bytes in a row. Promises: its field, or Error when
// shorter than 12 bytes or with both kind bits set.
LongValueField readLongValueField(ByteView columnBytes);

class LongValueReader {
 public:
  LongValueReader(PageFile& file, const Format& format) : file_(file), format_(format) {}
  LongValueReader(const LongValueReader&) = delete;
  LongValueReader& operator=(const LongValueReader&) = delete;

  // Requires: the column's bytes in a row.
  // Promises: exactly the value's bytes, or Error when a row it needs is not
  // on a long-value page, the chain breaks off short or loops back.
  // `rowsVisited`, when given, receives each long-value row read.
  Bytes read(ByteView columnBytes, std::vector<RowPointer>* rowsVisited = nullptr);

 private:
  ByteView rowAt(RowPointer where, DataPage& holder);

  PageFile& file_;
  const Format& format_;
};

}  // namespace morvane::jet

#endif
