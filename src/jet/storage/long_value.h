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
  // `rowTaken`, when given, is handed each long-value row read, in order.
  using RowTaken = std::function<void(RowPointer row)>;
  Bytes read(ByteView columnBytes, const RowTaken& rowTaken = {});

  // Requires: as read.
  // Promises: the value's bytes as read handed to `part`, a row's at a
  // time, in order and exactly the value's length in all; or Error as read
  // gives it, which can come after some or all of the parts (a chain that
  // loops back can be known so only once its length is read). Holds one
  // page, not the value nor a list of its rows.
  void readParts(ByteView columnBytes, const std::function<void(ByteView part)>& part,
                 const RowTaken& rowTaken = {});

 private:
  struct LoopSearch;

  ByteView rowAt(RowPointer where, DataPage& holder);
  // Requires: `row` a long-value row. Promises: the row its chain leads to.
  RowPointer nextRow(RowPointer row);
  // Requires: the chain from `first` comes round every `loopLength` rows
  // once it loops. Promises: Error naming the first row it takes twice,
  // when that is among its first `rowsTaken` rows.
  void refuseLoop(RowPointer first, std::uint64_t loopLength, std::uint64_t rowsTaken);

  PageFile& file_;
  const Format& format_;
};

}  // namespace morvane::jet

#endif
