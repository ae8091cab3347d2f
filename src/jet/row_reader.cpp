/*
 * Cuts a stored row into one field per column of the table definition, then turns fields into
 * values. split works from both ends of the row: the column count and fixed columns from the
 * front, the null mask and the table of variable offsets from the back. Its fields are views, so
 * the row's bytes must outlive them. decode joins split and decodeField by position, and memo and
 * OLE fields go through the shared long value reader.
 */
#include "row_reader.h"

#include <cstring>

#include "text_codec.h"

namespace morvane::jet {

namespace {

template <typename T>
T readRaw(ByteView bytes, std::size_t size, const char* what) {
  // Checks size bytes but copies sizeof T, so size must not be smaller than T. The copy also
  // spares the row's bytes any need of alignment.
  requireRange(bytes, 0, size, what);
  T value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

// A sign byte and four 4-byte words.
constexpr std::size_t kNumericSize = 17;
// A one-byte offset reaches no further than 255, so longer rows need the jump table to supply the
// rest.
constexpr std::size_t kJumpSegment = 256;

}  // namespace

// None means that the type alone does not settle the size; split then takes the column's own
// length. Boolean takes no bytes because its value is its null mask bit.
std::optional<std::size_t> fixedSizeOf(ColumnType type) {
  switch (type) {
    case ColumnType::Boolean: return 0;
    case ColumnType::Byte: return 1;
    case ColumnType::Integer: return 2;
    case ColumnType::Long:
    case ColumnType::Single: return 4;
    case ColumnType::Currency:
    case ColumnType::Double:
    case ColumnType::DateTime: return 8;
    case ColumnType::Guid: return 16;
    case ColumnType::Numeric: return kNumericSize;
    default: return std::nullopt;
  }
}

RowReader::RowReader(const Format& format, const TableDefinition& definition, std::uint16_t databaseCodePage,
                     LongValueReader& longValues)
    : format_(format), definition_(definition), databaseCodePage_(databaseCodePage), longValues_(longValues) {}

// Gives one offset more than the row has variable columns, the last being the end of their data.
// The table is stored backwards, in front of the count: in a 40-byte row with a 1-byte mask and a
// 2-byte count, the count is at 37 and the offsets at 35, 33 and 31.
std::vector<std::uint16_t> RowReader::variableOffsets(ByteView row, std::size_t nullMaskSize) const {
  std::vector<std::uint16_t> offsets;
  if (row.size() < nullMaskSize + format_.rowColumnCountSize) throw Error("a row is too short for its null mask");
  const std::size_t countAt = row.size() - nullMaskSize - format_.rowColumnCountSize;
  if (format_.rowColumnCountSize == 2) {
    const std::size_t count = readU16(row, countAt, "variable column count");
    for (std::size_t i = 0; i <= count; ++i) {
      // Tested before the subtraction, which would wrap round below zero.
      if (countAt < 2 * (i + 1)) throw Error("a row's variable column table runs past its start");
      offsets.push_back(readU16(row, countAt - 2 * (i + 1), "variable column offset"));
    }
    return offsets;
  }
  // Jet 3: one-byte offsets plus a jump table. The table has one entry per
  // whole 256 bytes of row, the last possibly a dummy when the end of the
  // variable data did not cross that boundary.
  const std::size_t count = row[countAt];
  std::size_t jumps = (row.size() - 1) / kJumpSegment;
  if (countAt < jumps + count + 1) throw Error("a row's variable column table runs past its start");
  const std::size_t tableEnd = countAt - jumps - 1;  // entry 0 of the var table
  // Drops the dummy jump, while tableEnd still allows for its byte. A 260-byte row with a 1-byte
  // mask and 3 variable columns has countAt 258, one jump and tableEnd 256; 253 / 256 is 0, so no
  // jump is applied.
  if ((tableEnd - count) / kJumpSegment < jumps) --jumps;
  // Each jump entry names the column index from which another 256 is added. With one jump passed,
  // a stored 20 means offset 276. Several entries may name the same index, hence a loop and not a
  // single test.
  std::size_t used = 0;
  for (std::size_t i = 0; i <= count; ++i) {
    while (used < jumps && i == row[countAt - used - 1]) ++used;
    offsets.push_back(static_cast<std::uint16_t>(row[tableEnd - i] + used * kJumpSegment));
  }
  return offsets;
}

std::vector<RowField> RowReader::split(ByteView row) const {
  const std::size_t columnsInRow = format_.rowColumnCountSize == 2 ? readU16(row, 0, "row column count")
                                                                   : readU8(row, 0, "row column count");
  const std::size_t nullMaskSize = (columnsInRow + 7) / 8;
  requireRange(row, 0, format_.rowColumnCountSize + nullMaskSize, "row null mask");
  const ByteView nullMask = row.subspan(row.size() - nullMaskSize);
  std::vector<std::uint16_t> offsets;
  bool haveOffsets = false;

  std::vector<RowField> fields;
  fields.reserve(definition_.columns().size());
  for (const Column& column : definition_.columns()) {
    RowField field;
    // A row may hold fewer columns than the definition has now; a column numbered past its count
    // is absent.
    field.present = column.number < columnsInRow;
    // A set bit means the column has a value, a clear one that it is null.
    if (field.present) field.isNull = (nullMask[column.number / 8] & (1u << (column.number % 8))) == 0;
    if (!field.present || field.isNull || column.type() == ColumnType::Boolean) {
      fields.push_back(field);
      continue;
    }
    if (column.isFixedLength()) {
      const std::size_t size = fixedSizeOf(column.type()).value_or(column.length);
      field.bytes = subView(row, format_.rowColumnCountSize + column.fixedOffset, size, "fixed column");
    } else {
      // Read once, at the first variable column that has a value; a row without one never has its
      // table looked at.
      if (!haveOffsets) {
        offsets = variableOffsets(row, nullMaskSize);
        haveOffsets = true;
      }
      // A column needs its own offset and the next: three offsets serve varIndex 0 and 1, but not
      // 2.
      if (column.varIndex + 1u >= offsets.size()) {
        // Written before the column existed: no slot in this row.
        field.present = false;
        field.isNull = true;
      } else {
        const std::size_t start = offsets[column.varIndex];
        const std::size_t end = offsets[column.varIndex + 1u];
        if (start > end || end > row.size())
          throw Error("variable column '" + column.name + "' lies outside its row");
        field.bytes = row.subspan(start, end - start);
      }
    }
    fields.push_back(field);
  }
  return fields;
}

Value RowReader::decodeField(const Column& column, const RowField& field) const {
  // Must come before the null test, since for a Boolean a clear bit means false, not null.
  if (column.type() == ColumnType::Boolean) return field.present && !field.isNull;
  if (!field.present || field.isNull) return std::monostate{};
  const ByteView b = field.bytes;
  switch (column.type()) {
    case ColumnType::Byte: return std::int64_t{readU8(b, 0, "byte column")};
    // The signed cast keeps negative numbers: 0xFFFF becomes -1.
    case ColumnType::Integer: return std::int64_t{static_cast<std::int16_t>(readU16(b, 0, "integer column"))};
    case ColumnType::Long: return std::int64_t{static_cast<std::int32_t>(readU32(b, 0, "long column"))};
    case ColumnType::Currency: return Currency{static_cast<std::int64_t>(readU64(b, 0, "currency column"))};
    case ColumnType::Single: return readRaw<float>(b, 4, "single column");
    case ColumnType::Double: return readRaw<double>(b, 8, "double column");
    case ColumnType::DateTime: return DateTime{readRaw<double>(b, 8, "date column")};
    case ColumnType::Guid: {
      requireRange(b, 0, 16, "GUID column");
      Guid guid;
      std::memcpy(guid.bytes.data(), b.data(), 16);
      return guid;
    }
    case ColumnType::Numeric: {
      // A sign byte (non-zero: negative), then four little-endian 32-bit
      // words, the most significant first.
      requireRange(b, 0, kNumericSize, "decimal column");
      Decimal decimal;
      decimal.negative = b[0] != 0;
      for (std::size_t i = 0; i < 4; ++i) decimal.words[i] = readU32(b, 1 + 4 * i, "decimal column");
      // The scale is the column's; the row stores only sign and words.
      decimal.scale = column.scale;
      return decimal;
    }
    case ColumnType::Text:
      // A column code page of 0 falls back to the database's.
      return format_.textIsUnicode ? jet4TextToUtf8(b)
                                   : codePageToUtf8(b, column.codePage ? column.codePage : databaseCodePage_);
    case ColumnType::Memo: {
      Bytes data = longValues_.read(b);
      return format_.textIsUnicode ? jet4TextToUtf8(data)
                                   : codePageToUtf8(data, column.codePage ? column.codePage : databaseCodePage_);
    }
    case ColumnType::Ole: return longValues_.read(b);
    default: return Bytes(b.begin(), b.end());
  }
}

std::vector<Value> RowReader::decode(ByteView row) const {
  std::vector<RowField> fields = split(row);
  std::vector<Value> values;
  values.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) values.push_back(decodeField(definition_.columns()[i], fields[i]));
  return values;
}

}  // namespace morvane::jet
