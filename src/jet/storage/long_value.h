#ifndef MORVANE_JET_LONG_VALUE_H
#define MORVANE_JET_LONG_VALUE_H

#include <functional>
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

  // Requires: as read.
  // Promises: the value's bytes as read handed to `part`, a row's at a
  // time, in order and exactly the value's length in all; or Error as read
  // gives it, which can come after some or all of the parts (a chain that
  // loops back is known so only once the rows it took are listed). Holds
  // one page and a number a row of the chain, not the value.
  void readParts(ByteView columnBytes, const std::function<void(ByteView part)>& part,
                 std::vector<RowPointer>* rowsVisited = nullptr);

 private:
  ByteView rowAt(RowPointer where, DataPage& holder);
  // Promises: Error naming the first row chain_ lists a second time, when
  // one is.
  void refuseLoop() const;

  PageFile& file_;
  const Format& format_;
  std::vector<std::uint64_t> chain_;  // the rows of the chain being read, in order (page << 8 | row)
};

}  // namespace morvane::jet

#endif
