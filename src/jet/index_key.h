#ifndef MORVANE_JET_INDEX_KEY_H
#define MORVANE_JET_INDEX_KEY_H

#include <vector>

#include "table_definition.h"
#include "text_sort_order.h"
#include "value.h"

namespace morvane::jet {

// An index key: per index column, in the index's column order, one of
//   null       00 (descending FF), nothing more
//   non-null   7F (descending 80), then the value's bytes, which sort as
//              the values do, every byte inverted when descending:
//     byte               the byte
//     integer, long,     big-endian two's complement, sign bit flipped
//     currency
//     single, double,    big-endian IEEE; positive: sign bit flipped,
//     date/time          negative: every bit inverted
//     boolean            00 true, FF false; never null (a missing boolean is
//                        false)
//     numeric            sign byte then the 16-byte magnitude big-endian;
//                        negative inverted; then the sign byte set to FF
//                        (positive) or 00 (negative), after any inversion
//     GUID, binary       8-byte groups each followed by 09; the last group
//                        zero-padded and followed by its length (a
//                        descending key inverts the data, the 09s excepted)
//                        GUIDs in their text order (the first three fields
//                        big-endian)
//     date/time extended the 42 bytes the row stores, as binary
//     text, memo         the column's collation: text_sort_order.h
// An entry then follows the key with its row pointer: index_tree.h.
class IndexKeyEncoder {
 public:
  // Requires: `index` is a real index of `definition`, both alive as long as
  // the encoder.
  // Promises: an encoder, or Error naming the column whose type or sort order
  // has no key encoding (OLE, an unknown collation) or that the definition
  // lacks.
  IndexKeyEncoder(const Format& format, const TableDefinition& definition, const RealIndex& index);
  IndexKeyEncoder(const IndexKeyEncoder&) = delete;
  IndexKeyEncoder& operator=(const IndexKeyEncoder&) = delete;

  // Requires: one value per definition column, as RowReader::decode gives
  // them.
  // Promises: the key bytes Jet stores for that row, or Error when a value
  // is not of its column's type.
  Bytes encode(const std::vector<Value>& rowValues) const;

  // Requires: as encode. Promises: true when every indexed value is null
  // (booleans are never null): the rows an ignore-nulls index leaves out.
  bool allNull(const std::vector<Value>& rowValues) const;

  // Promises: the positions in a row's values that encode and allNull read,
  // in the index's column order.
  std::vector<std::size_t> valuesRead() const;

 private:
  struct KeyColumn {
    const Column* column = nullptr;
    std::size_t valueIndex = 0;  // in a row's values
    bool ascending = true;
    TextSortOrder sortOrder = TextSortOrder::General97;  // text and memo columns
  };
  void appendColumn(const KeyColumn& keyColumn, const Value& value, Bytes& key) const;

  std::vector<KeyColumn> columns_;
};

}  // namespace morvane::jet

#endif
