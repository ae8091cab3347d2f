#include "storage/row_reader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "jet/text_codec.h"

namespace morvane::jet {

namespace {

template <typename T>
T readRaw(ByteView bytes, std::size_t size, const char* what) {
  requireRange(bytes, 0, size, what);
  T value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

// A little-endian 16-bit word whose place the caller checked lies in the row.
std::uint16_t wordAt(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | (at[1] << 8)); }

constexpr std::size_t kCalculatedLengthOffset = 16;
constexpr std::size_t kCalculatedResultOffset = 20;

// A date/time extended value is ASCII, 42 bytes: 19 digits of days since
// 0001-01-01, ':', 12 digits of seconds in the day and 7 of 100 ns, then
// ":7" (the digits of precision) and a zero byte.
std::int64_t digitsAt(ByteView bytes, std::size_t at, std::size_t count) {
  requireRange(bytes, at, count, "extended date/time column");
  std::int64_t value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (bytes[i] < '0' || bytes[i] > '9') throw Error(ErrorKind::Corrupt, "an extended date/time value is not digits");
    value = value * 10 + (bytes[i] - '0');
  }
  return value;
}

ExtendedDateTime readExtendedDateTime(ByteView bytes) {
  ExtendedDateTime value{digitsAt(bytes, 0, 19), digitsAt(bytes, 20, 12), digitsAt(bytes, 32, 7)};
  if (value.days > 3652058 || value.seconds >= 86400)
    throw Error(ErrorKind::Corrupt, "an extended date/time value lies outside years 1 to 9999");
  return value;
}

void appendDigits(Bytes& bytes, std::int64_t value, std::size_t count) {
  bytes.resize(bytes.size() + count);
  for (std::size_t i = 0; i < count; ++i, value /= 10)
    bytes[bytes.size() - 1 - i] = static_cast<std::uint8_t>('0' + value % 10);
}

}  // namespace

Bytes extendedDateTimeBytes(const ExtendedDateTime& value) {
  Bytes bytes;
  appendDigits(bytes, value.days, 19);
  bytes.push_back(':');
  appendDigits(bytes, value.seconds, 12);
  appendDigits(bytes, value.ticks, 7);
  bytes.insert(bytes.end(), {':', '7', 0});
  return bytes;
}

RowReader::RowReader(const Format& format, const TableDefinition& definition, std::uint16_t databaseCodePage,
                     LongValueReader& longValues)
    : format_(format), definition_(definition), databaseCodePage_(databaseCodePage), longValues_(longValues) {
  places_.reserve(definition.columns().size());
  for (const Column& column : definition.columns()) {
    Place place;
    place.number = column.number;
    place.valueInMask = column.type() == ColumnType::Boolean && !column.isCalculated();
    place.fixed = column.isFixedLength();
    place.fixedStart = format.rowColumnCountSize + column.fixedOffset;
    place.fixedSize = fixedSizeOf(column.type()).value_or(column.length);
    place.varIndex = column.varIndex;
    places_.push_back(place);
    if (place.fixed && !place.valueInMask) fixedEnd_ = std::max(fixedEnd_, place.fixedStart + place.fixedSize);
    holdsVariableColumns_ = holdsVariableColumns_ || (!place.fixed && !place.valueInMask);
  }
}

// What every field of one row is read against: its stored column count, null
// mask and (found when a variable-length column first asks) the variable
// columns' offsets: Jet 4's read where the row stores them, Jet 3's worked
// out through its jump table.
struct RowReader::Layout {
  std::size_t columnsInRow = 0;
  std::size_t nullMaskSize = 0;
  ByteView nullMask;
  bool offsetsFound = false;
  std::size_t offsetCount = 0;  // the variable columns' offsets and the end of the last
  std::size_t offsetTable = 0;  // Jet 4: where the count is; offset i lies 2 (i + 1) bytes before
  std::vector<std::uint16_t> jet3Offsets;
};

void RowReader::findVariableOffsets(ByteView row, Layout& layout) const {
  const std::size_t nullMaskSize = layout.nullMaskSize;
  if (row.size() < nullMaskSize + format_.rowColumnCountSize)
    throw Error(ErrorKind::Corrupt, "a row is too short for its null mask");
  const std::size_t countAt = row.size() - nullMaskSize - format_.rowColumnCountSize;
  layout.offsetsFound = true;
  if (format_.rowColumnCountSize == 2) {
    const std::size_t count = readU16(row, countAt, "variable column count");
    if (countAt < 2 * (count + 1)) throw Error(ErrorKind::Corrupt, "a row's variable column table runs past its start");
    layout.offsetCount = count + 1;
    layout.offsetTable = countAt;
    return;
  }
  // Jet 3: one-byte offsets plus a jump table. The table has one entry per
  // whole 256 bytes of row, the last possibly a dummy when the end of the
  // variable data did not cross that boundary.
  const std::size_t count = row[countAt];
  std::size_t jumps = (row.size() - 1) / kRowJumpSegment;
  if (countAt < jumps + count + 1) throw Error(ErrorKind::Corrupt, "a row's variable column table runs past its start");
  const std::size_t tableEnd = countAt - jumps - 1;  // entry 0 of the var table
  if ((tableEnd - count) / kRowJumpSegment < jumps) --jumps;
  std::size_t used = 0;
  for (std::size_t i = 0; i <= count; ++i) {
    while (used < jumps && i == row[countAt - used - 1]) ++used;
    layout.jet3Offsets.push_back(static_cast<std::uint16_t>(row[tableEnd - i] + used * kRowJumpSegment));
  }
  layout.offsetCount = layout.jet3Offsets.size();
}

std::uint16_t RowReader::variableOffset(ByteView row, const Layout& layout, std::size_t i) const {
  if (format_.rowColumnCountSize == 2) return readU16(row, layout.offsetTable - 2 * (i + 1), "variable column offset");
  return layout.jet3Offsets[i];
}

RowReader::Layout RowReader::layout(ByteView row) const {
  Layout layout;
  layout.columnsInRow = format_.rowColumnCountSize == 2 ? readU16(row, 0, "row column count")
                                                        : readU8(row, 0, "row column count");
  layout.nullMaskSize = (layout.columnsInRow + 7) / 8;
  requireRange(row, 0, format_.rowColumnCountSize + layout.nullMaskSize, "row null mask");
  layout.nullMask = row.subspan(row.size() - layout.nullMaskSize);
  return layout;
}

RowField RowReader::field(ByteView row, std::size_t column, Layout& layout) const {
  const Place& place = places_[column];
  RowField field;
  field.present = place.number < layout.columnsInRow;
  if (field.present) field.isNull = (layout.nullMask[place.number / 8] & (1u << (place.number % 8))) == 0;
  if (!field.present || field.isNull || place.valueInMask) return field;
  if (place.fixed) {
    field.bytes = subView(row, place.fixedStart, place.fixedSize, "fixed column");
    return field;
  }
  return variableField(row, column, layout);
}

RowField RowReader::variableField(ByteView row, std::size_t column, Layout& layout) const {
  const Place& place = places_[column];
  RowField field;
  field.present = true;
  field.isNull = false;
  if (!layout.offsetsFound) findVariableOffsets(row, layout);
  if (place.varIndex + 1u >= layout.offsetCount) {
    // Written before the column existed: no slot in this row.
    field.present = false;
    field.isNull = true;
    return field;
  }
  const std::size_t start = variableOffset(row, layout, place.varIndex);
  const std::size_t end = variableOffset(row, layout, place.varIndex + 1u);
  if (start > end || end > row.size())
    throw Error(ErrorKind::Corrupt,
                "variable column '" + definition_.columns()[column].name + "' lies outside its row");
  field.bytes = row.subspan(start, end - start);
  return field;
}

std::vector<RowField> RowReader::split(ByteView row) const {
  std::vector<RowField> fields;
  split(row, fields);
  return fields;
}

void RowReader::split(ByteView row, std::vector<RowField>& fields) const {
  Layout rowLayout = layout(row);
  fields.resize(places_.size());
  for (std::size_t i = 0; i < places_.size(); ++i) fields[i] = field(row, i, rowLayout);
}

void RowReader::splitColumns(ByteView row, const std::vector<std::size_t>& wanted,
                             std::vector<RowField>& fields) const {
  if (fields.size() != places_.size()) fields.assign(places_.size(), RowField{});
  if (wanted.empty()) return;
  Layout rowLayout = layout(row);
  for (std::size_t column : wanted) fields[column] = field(row, column, rowLayout);
}

bool RowReader::certainlySplits(ByteView row) const {
  // What field() and findVariableOffsets() require of the row, for every
  // column at once: with these, no field of the row can lie outside it.
  if (format_.rowColumnCountSize != 2 || row.size() < 2) return false;
  const std::size_t nullMaskSize = (std::size_t{wordAt(row.data())} + 7) / 8;
  if (row.size() < 2 + nullMaskSize || row.size() < fixedEnd_) return false;
  if (!holdsVariableColumns_) return true;
  const std::size_t countAt = row.size() - nullMaskSize - 2;
  const std::size_t count = wordAt(row.data() + countAt);
  if (countAt < 2 * (count + 1)) return false;
  // Offset i lies 2 (i + 1) bytes before the count, the end of the last
  // variable column after them.
  const std::uint8_t* offset = row.data() + countAt - 2;
  std::uint16_t previous = wordAt(offset);
  for (std::size_t i = 1; i <= count; ++i) {
    offset -= 2;
    const std::uint16_t next = wordAt(offset);
    if (next < previous) return false;
    previous = next;
  }
  return previous <= row.size();
}

Value RowReader::decodeField(const Column& column, const RowField& field) const {
  if (column.type() == ColumnType::Boolean && !column.isCalculated()) return field.present && !field.isNull;
  if (!field.present || field.isNull) return std::monostate{};
  if (column.isCalculated()) return decodeCalculated(column, field.bytes);
  if (column.type() == ColumnType::Memo) return text(column, longValues_.read(field.bytes));
  return decodeStored(column.type(), column, field.bytes);
}

void RowReader::decodeFieldInto(const Column& column, const RowField& field, Value& value) const {
  if (column.type() != ColumnType::Text || column.isCalculated() || !format_.textIsUnicode || !field.present ||
      field.isNull) {
    value = decodeField(column, field);
    return;
  }
  std::string* text = std::get_if<std::string>(&value);
  if (!text) text = &value.emplace<std::string>();
  jet4TextToUtf8(field.bytes, *text);
}

bool RowReader::holdsOleValue(const Column& column, const RowField& field) {
  return column.type() == ColumnType::Ole && !column.isCalculated() && field.present && !field.isNull;
}

bool RowReader::holdsMemoText(const Column& column, const RowField& field) {
  return column.type() == ColumnType::Memo && !column.isCalculated() && field.present && !field.isNull;
}

void RowReader::readThrough(const Column& column, const RowField& field) const {
  // Decoding text cannot fail: a memo is read as its bytes are.
  if (holdsOleValue(column, field) || holdsMemoText(column, field))
    longValues_.readParts(field.bytes, [](ByteView) {});
  else
    (void)decodeField(column, field);
}

void RowReader::memoTextParts(const Column& column, const RowField& field,
                              const std::function<void(std::string_view part)>& part) const {
  TextInParts decoder(format_.textIsUnicode, codePageOf(column));
  std::string text;
  longValues_.readParts(field.bytes, [&](ByteView bytes) {
    text.clear();
    decoder.add(bytes, text);
    if (!text.empty()) part(text);
  });
  text.clear();
  decoder.finish(text);
  if (!text.empty()) part(text);
}

std::string RowReader::text(const Column& column, ByteView bytes) const {
  return format_.textIsUnicode ? jet4TextToUtf8(bytes)
                               : codePageToUtf8(bytes, codePageOf(column));
}

Value RowReader::decodeStored(ColumnType type, const Column& column, ByteView b) const {
  switch (type) {
    case ColumnType::Byte: return std::int64_t{readU8(b, 0, "byte column")};
    case ColumnType::Integer: return std::int64_t{static_cast<std::int16_t>(readU16(b, 0, "integer column"))};
    case ColumnType::Long: return std::int64_t{static_cast<std::int32_t>(readU32(b, 0, "long column"))};
    case ColumnType::Complex: return std::int64_t{static_cast<std::int32_t>(readU32(b, 0, "complex column"))};
    case ColumnType::BigInt: return static_cast<std::int64_t>(readU64(b, 0, "large number column"));
    case ColumnType::Currency: return Currency{static_cast<std::int64_t>(readU64(b, 0, "currency column"))};
    case ColumnType::Single: return readRaw<float>(b, 4, "single column");
    case ColumnType::Double: return readRaw<double>(b, 8, "double column");
    case ColumnType::DateTime: return DateTime{readRaw<double>(b, 8, "date column")};
    case ColumnType::ExtDateTime: return readExtendedDateTime(b);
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
      decimal.scale = column.scale;
      return decimal;
    }
    case ColumnType::Text: return text(column, b);
    case ColumnType::Memo: return text(column, b);
    case ColumnType::Ole: return longValues_.read(b);
    default: return Bytes(b.begin(), b.end());
  }
}

// A calculated column stores its last result wrapped:
//   0   16 bytes  unknown, zero in every file seen
//   16  u32       length of the result
//   20  ...       the result, stored as its result type (Column::valueType)
//                 stores it, except booleans (one byte, non-zero: true) and
//                 decimals (below)
//   then 3 bytes of padding. A result of length 0 is Null. A memo result is a long value whose bytes are
//   the wrapped result. Calculated columns are variable-length whatever
//   their type, so a boolean's value is not its null-mask bit.
// A calculated decimal is: u16 length of what follows it, u8 scale, u8 sign
// (non-zero: negative), then the magnitude in a multiple of 4 bytes, at most
// 16: when the count is not a multiple of 8 the first 4 bytes are a
// little-endian word, then each 8 bytes a little-endian 64-bit word, the most
// significant first.
Value RowReader::decodeCalculated(const Column& column, ByteView stored) const {
  Bytes longValue;
  if (column.valueType() == ColumnType::Memo) {
    longValue = longValues_.read(stored);
    stored = longValue;
  }
  const std::uint32_t length = readU32(stored, kCalculatedLengthOffset, "calculated value length");
  if (length == 0) return std::monostate{};  // the expression gave Null
  const ByteView result = stored.subspan(
      kCalculatedResultOffset, std::min<std::size_t>(length, stored.size() - kCalculatedResultOffset));
  switch (column.valueType()) {
    case ColumnType::Boolean: return readU8(result, 0, "calculated boolean") != 0;
    case ColumnType::Memo: return text(column, result);
    case ColumnType::Numeric: {
      const std::size_t declared = readU16(result, 0, "calculated decimal length");
      const std::size_t total = declared > 0 ? declared : result.size() - 2;
      if (total < 2) throw Error(ErrorKind::Corrupt, "a calculated decimal is too short");
      const std::size_t size = std::min<std::size_t>((total - 2) / 4 * 4, 16);
      requireRange(result, 4, size, "calculated decimal");
      Decimal decimal;
      decimal.scale = result[2];
      decimal.negative = result[3] != 0;
      // Big-endian magnitude of `size` bytes into the four words.
      std::array<std::uint8_t, 16> bigEndian{};
      const std::size_t at = 16 - size;
      std::size_t from = 4;
      if (size % 8 != 0) {
        for (std::size_t i = 0; i < 4; ++i) bigEndian[at + i] = result[from + 3 - i];
        from += 4;
      }
      for (std::size_t to = at + size % 8; to < 16; to += 8, from += 8)
        for (std::size_t i = 0; i < 8; ++i) bigEndian[to + i] = result[from + 7 - i];
      for (std::size_t word = 0; word < 4; ++word)
        for (std::size_t i = 0; i < 4; ++i) decimal.words[word] = (decimal.words[word] << 8) | bigEndian[4 * word + i];
      return decimal;
    }
    default: return decodeStored(column.valueType(), column, result);
  }
}

std::vector<Value> RowReader::decode(ByteView row) const {
  std::vector<Value> values;
  decodeFields(split(row), values);
  return values;
}

void RowReader::decodeFields(const std::vector<RowField>& fields, std::vector<Value>& values) const {
  values.resize(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) values[i] = decodeField(definition_.columns()[i], fields[i]);
}

std::vector<Value> RowReader::decodeColumns(ByteView row, const std::vector<std::size_t>& wanted) const {
  const std::vector<Column>& columns = definition_.columns();
  Layout rowLayout = layout(row);
  std::vector<Value> values(columns.size());
  for (std::size_t i : wanted) values.at(i) = decodeField(columns.at(i), field(row, i, rowLayout));
  return values;
}

}  // namespace morvane::jet
