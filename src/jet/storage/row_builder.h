#ifndef MORVANE_JET_ROW_BUILDER_H
#define MORVANE_JET_ROW_BUILDER_H

#include <vector>

#include "base/format.h"
#include "storage/long_value.h"
#include "storage/row_reader.h"
#include "jet/table_definition.h"
#include "jet/value.h"

namespace morvane::jet {

// Builds rows of one table in the layout RowReader splits (described in
// row_reader.h): the builder beside that reader. Rows come out as Access
// writes a new row: every column of the definition stored, fixed columns at
// their offsets, variable columns in slot order with no gaps between them.
class RowBuilder {
 public:
  // Requires: `format` and `definition` outlive the builder.
  RowBuilder(const Format& format, const TableDefinition& definition);
  RowBuilder(const RowBuilder&) = delete;
  RowBuilder& operator=(const RowBuilder&) = delete;

  // Requires: one field per column of definition.columns(), each holding
  // the column's stored bytes (a fixed column's bytes of its size; a memo or
  // OLE column's 12-byte long-value field, with the data after it when
  // inline). A field not present, or null, is stored as null; a boolean's
  // value is its isNull flag, inverted, as RowReader gives it.
  // Promises: the row, or Error naming the column whose bytes do not fit
  // its type, or when the row is longer than a data page can hold.
  Bytes build(const std::vector<RowField>& fields) const;

 private:
  std::size_t fixedAreaSize() const;
  std::size_t variableSlots() const;
  void appendVariableTable(Bytes& row, const std::vector<std::size_t>& offsets, std::size_t nullMaskSize) const;

  const Format& format_;
  const TableDefinition& definition_;
};

// The stored bytes of column values, as RowReader::decodeField reads them.
class FieldEncoder {
 public:
  // Requires: `format` outlives the encoder; `databaseCodePage` as the
  // header gives it (Jet 3 text columns without a code page of their own).
  FieldEncoder(const Format& format, std::uint16_t databaseCodePage);
  FieldEncoder(const FieldEncoder&) = delete;
  FieldEncoder& operator=(const FieldEncoder&) = delete;

  // Requires: `value` holds the alternative value.h gives for the column's
  // type (a boolean is encoded in the null mask: this returns no bytes).
  // Promises: the stored bytes of a fixed or text column, or Error naming
  // the column when the value is of another type or too long for the
  // column; memo and OLE columns: Error (see encodeLongValueData).
  Bytes encode(const Column& column, const Value& value) const;

  // Promises: the bytes a memo (text) or OLE (Bytes) value stores in its
  // long-value data, without the 12-byte field.
  Bytes encodeLongValueData(const Column& column, const Value& value) const;

 private:
  Bytes encodeText(const Column& column, const std::string& text) const;

  const Format& format_;
  std::uint16_t databaseCodePage_;
};

// Promises: the 12-byte field of a long value kept in the row itself,
// followed by `data`.
Bytes inlineLongValue(ByteView data);

// Requires: `kind` SingleRow or Chained; `first` where the value's (first)
// long-value row is.
// Promises: the 12-byte field of a long value of `length` bytes kept there.
Bytes storedLongValue(LongValueKind kind, std::uint32_t length, RowPointer first);

}  // namespace morvane::jet

#endif
