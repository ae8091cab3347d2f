#ifndef MORVANE_JET_ROW_READER_H
#define MORVANE_JET_ROW_READER_H

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "storage/long_value.h"
#include "storage/row_format.h"
#include "jet/table_definition.h"
#include "jet/value.h"

namespace morvane::jet {

// One column's place in a row.
struct RowField {
  bool present = false;  // false: the row predates the column (added later)
  bool isNull = true;    // per the null mask; for booleans, false means "false"
  ByteView bytes;        // the stored bytes (empty for null and booleans)
};

// Splits rows of one table into columns and decodes their values.
//
// Row layout: row_format.h.
class RowReader {
 public:
  // Requires: `definition` and `longValues` outlive the reader.
  RowReader(const Format& format, const TableDefinition& definition, std::uint16_t databaseCodePage,
            LongValueReader& longValues);

  // Promises: one field per column of definition.columns(), or Error when
  // the row's own structure points outside it.
  std::vector<RowField> split(ByteView row) const;
  // Promises: `fields` holds split(row), in the storage it had.
  void split(ByteView row, std::vector<RowField>& fields) const;
  // Requires: `wanted` holds positions in definition.columns(); `fields`
  // as the last call with the same `wanted` left it, or of another size
  // than one per column (a caller splits row after row into one vector).
  // Promises: `fields` holds one field per column, in the storage it had:
  // what split(row) gives for the columns at `wanted`, absent for the
  // others, whose bytes are not looked at (nor their fields written again,
  // row after row); Error as split() gives it for the columns at `wanted`.
  void splitColumns(ByteView row, const std::vector<std::size_t>& wanted, std::vector<RowField>& fields) const;
  // Promises: true only when split(row) gives every field without Error,
  // found without splitting it: the row holds every fixed column's bytes and
  // its variable columns' offsets rise within it, as a sound row's do.
  // False when that cannot be seen so (a row stored before columns were
  // added, a Jet 3 row, a damaged one): then split() decides.
  bool certainlySplits(ByteView row) const;

  // Promises: one value per column of definition.columns(), long values
  // read, or Error when the row or one of its long values is damaged.
  std::vector<Value> decode(ByteView row) const;
  // Requires: `fields` as split() gives them for a row of this table.
  // Promises: `values` holds the row's values as decode() gives them, in the
  // storage it had; Error as decode() for the long values.
  void decodeFields(const std::vector<RowField>& fields, std::vector<Value>& values) const;

  // Requires: `wanted` holds positions in definition.columns().
  // Promises: one value per column, as decode() gives them for the columns
  // at `wanted` and null for every other one, whose long values are never
  // read; Error as decode() for the row and the wanted columns.
  std::vector<Value> decodeColumns(ByteView row, const std::vector<std::size_t>& wanted) const;

  // Promises: the value of `column` from its field.
  Value decodeField(const Column& column, const RowField& field) const;
  // Promises: `value` holds decodeField(column, field); Jet 4 text is
  // written into the string `value` held, its buffer reused (for a caller
  // decoding a column row after row).
  void decodeFieldInto(const Column& column, const RowField& field, Value& value) const;
  // Promises: true when decodeField() would give the field's value as the
  // bytes of an OLE long value: a value that can be many megabytes.
  static bool holdsOleValue(const Column& column, const RowField& field);
  // Promises: true when decodeField() would give the field's value as the
  // text of a memo's long value: text that can be many megabytes.
  static bool holdsMemoText(const Column& column, const RowField& field);
  // Promises: Error as decodeField() gives it for the field, nothing
  // otherwise; an OLE value or a memo's text is read through, not held.
  void readThrough(const Column& column, const RowField& field) const;
  // Requires: holdsMemoText(column, field).
  // Promises: the text decodeField() gives handed to `part` in order, in
  // UTF-8 that ends on a whole character each time, as its long value is
  // read a row of its chain at a time; Error as decodeField() gives it,
  // which can come after some of the parts.
  void memoTextParts(const Column& column, const RowField& field,
                     const std::function<void(std::string_view part)>& part) const;

 private:
  struct Layout;
  // Where a column's field lies, worked out once from its definition.
  struct Place {
    std::uint16_t number = 0;
    bool valueInMask = false;  // a boolean: its value is its null-mask bit
    bool fixed = false;
    std::size_t fixedStart = 0;  // from the row's start
    std::size_t fixedSize = 0;
    std::uint16_t varIndex = 0;
  };
  // Promises: the row's column count and null mask, or Error when the row is
  // too short for them.
  Layout layout(ByteView row) const;
  // Requires: `layout` of this row, `column` an index of definition.columns().
  // Promises: that column's field, or Error as split() gives it.
  RowField field(ByteView row, std::size_t column, Layout& layout) const;
  // Requires: as field(), `column` a variable-length column present and not
  // null in the row. Kept apart so that field() is small enough to inline.
  RowField variableField(ByteView row, std::size_t column, Layout& layout) const;
  // Promises: the row's variable column offsets found (`layout`), or Error
  // when its offset table does not fit in it.
  void findVariableOffsets(ByteView row, Layout& layout) const;
  // Requires: findVariableOffsets(row, layout), `i` below its count.
  std::uint16_t variableOffset(ByteView row, const Layout& layout, std::size_t i) const;
  // The value of `column` stored as `type` stores it; memo bytes already read.
  Value decodeStored(ColumnType type, const Column& column, ByteView bytes) const;
  // The result an ACE calculated column stores, unwrapped.
  Value decodeCalculated(const Column& column, ByteView stored) const;
  std::string text(const Column& column, ByteView bytes) const;
  // The code page a Jet 3 text column's bytes are in: its own, or else the
  // database's.
  std::uint16_t codePageOf(const Column& column) const {
    return column.codePage ? column.codePage : databaseCodePage_;
  }

  const Format& format_;
  const TableDefinition& definition_;
  std::uint16_t databaseCodePage_;
  LongValueReader& longValues_;
  std::vector<Place> places_;  // one per definition column
  std::size_t fixedEnd_ = 0;  // where the last fixed column's bytes end, from the row's start
  bool holdsVariableColumns_ = false;
};

// Requires: a value of years 1 to 9999, as decode gives them.
// Promises: the 42 bytes a row stores for it (the layout is described beside
// the reader in row_reader.cpp).
Bytes extendedDateTimeBytes(const ExtendedDateTime& value);

}  // namespace morvane::jet

#endif
