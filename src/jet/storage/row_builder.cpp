/*
 * Turns column values into stored bytes and stored bytes into whole rows of a data page, in the
 * layout RowReader takes apart. FieldEncoder makes the bytes of one column's value, or the data of
 * a long value, for which inlineLongValue and storedLongValue make the 12-byte field that goes in
 * the row. RowBuilder::build then takes one field per column and writes the column count, the
 * fixed area, the variable data, its offset table and the null mask in that order. A change to any
 * of these steps needs its counterpart in RowReader.
 */
#include "storage/row_builder.h"

#include <algorithm>
#include <cstring>

#include "jet/text_codec.h"

namespace morvane::jet {

namespace {

// Jet 4 compresses a text value (FF FE, then one byte per character) only
// when every character fits a byte and is not NUL, and when it saves room:
// three characters or more, and not past the length Access compresses.
constexpr std::size_t kMinCompressedCharacters = 3;
// Compared with a character count, which equals the compressed bytes after the FF FE mark.
constexpr std::size_t kMaxCompressedBytes = 1024;

// A signed value cast to 64 bits keeps its two's complement low bytes: -2 with size 2 gives FE FF.
void appendLittleEndian(Bytes& out, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Copies the value's bytes in the host's own order, as readRaw does when reading.
template <typename T>
Bytes rawBytes(T value) {
  Bytes out(sizeof value);
  std::memcpy(out.data(), &value, sizeof value);
  return out;
}

Error wrongValue(const Column& column, const char* expected) {
  return Error(ErrorKind::InvalidRequest, "column '" + column.name + "' takes " + expected);
}

// Requires: `value` holds a T, else Error naming the column and `expected`.
template <typename T>
const T& expect(const Column& column, const Value& value, const char* expected) {
  const T* held = std::get_if<T>(&value);
  if (!held) throw wrongValue(column, expected);
  return *held;
}

}  // namespace

RowBuilder::RowBuilder(const Format& format, const TableDefinition& definition)
    : format_(format), definition_(definition) {}

// The furthest end of a fixed column, not the sum of sizes, so gaps between offsets are kept: 4
// bytes at offset 0 and 8 bytes at offset 8 give 16.
std::size_t RowBuilder::fixedAreaSize() const {
  std::size_t size = 0;
  for (const Column& column : definition_.columns())
    if (column.isFixedLength())
      size = std::max<std::size_t>(size, column.fixedOffset + fixedSizeOf(column.type()).value_or(column.length));
  return size;
}

// One more than the highest slot index, so an index no column uses still gets a slot: indexes 0
// and 2 give 3 slots.
std::size_t RowBuilder::variableSlots() const {
  std::size_t slots = 0;
  for (const Column& column : definition_.columns())
    if (!column.isFixedLength()) slots = std::max<std::size_t>(slots, column.varIndex + 1u);
  return slots;
}

Bytes RowBuilder::build(const std::vector<RowField>& fields) const {
  const std::vector<Column>& columns = definition_.columns();
  if (fields.size() != columns.size()) throw Error(ErrorKind::InvalidRequest, "a row needs one field per column");
  // The null mask is indexed by column number, and numbers can have gaps. Taking the highest
  // number into account keeps every mask write in range: a highest number of 8 gives at least 9
  // columns and a 2-byte mask.
  std::size_t columnCount = definition_.maxColumns();
  for (const Column& column : columns) columnCount = std::max<std::size_t>(columnCount, column.number + 1u);
  const std::size_t nullMaskSize = (columnCount + 7) / 8;

  Bytes row;
  appendLittleEndian(row, columnCount, format_.rowColumnCountSize);
  const std::size_t fixedStart = row.size();
  // Zero-filled, so a null fixed column still takes up its room and later offsets hold.
  row.resize(fixedStart + fixedAreaSize(), 0);
  Bytes nullMask(nullMaskSize, 0);
  // Fields are gathered by slot first because the definition's column order need not be slot
  // order.
  std::vector<const RowField*> bySlot(variableSlots(), nullptr);

  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Column& column = columns[i];
    const RowField& field = fields[i];
    const bool stored = field.present && !field.isNull;
    // Column 10 sets bit 2 of mask byte 1. For a boolean this bit is the whole value, so nothing
    // more is stored.
    if (stored) nullMask[column.number / 8] |= static_cast<std::uint8_t>(1u << (column.number % 8));
    if (!stored || column.type() == ColumnType::Boolean) continue;
    if (column.isFixedLength()) {
      const std::size_t size = fixedSizeOf(column.type()).value_or(column.length);
      // Checked before the copy, since extra bytes would run over the next column or past the
      // fixed area.
      if (field.bytes.size() != size)
        throw Error(ErrorKind::InvalidRequest,
                    "column '" + column.name + "' stores " + std::to_string(size) + " bytes, not " +
                        std::to_string(field.bytes.size()));
      std::copy(field.bytes.begin(), field.bytes.end(), row.begin() + static_cast<std::ptrdiff_t>(fixedStart + column.fixedOffset));
    } else {
      bySlot[column.varIndex] = &field;
    }
  }

  if (!bySlot.empty()) {
    // Each slot's start, then the end of the variable data.
    std::vector<std::size_t> offsets;
    // An empty slot starts where the next one does, which gives it length 0. Slots of 3, none and
    // 2 bytes starting at 10 give offsets 10, 13, 13 and 15.
    for (const RowField* field : bySlot) {
      offsets.push_back(row.size());
      if (field) row.insert(row.end(), field->bytes.begin(), field->bytes.end());
    }
    offsets.push_back(row.size());
    appendVariableTable(row, offsets, nullMaskSize);
  }
  row.insert(row.end(), nullMask.begin(), nullMask.end());

  // The largest row an otherwise empty page takes, after the page's head and the row's own entry
  // in the row table.
  const std::size_t roomOnPage = format_.pageSize - format_.dataPageRowTableOffset - kRowTableEntrySize;
  if (row.size() > roomOnPage)
    throw Error(ErrorKind::InvalidRequest,
                "a row of " + std::to_string(row.size()) + " bytes does not fit on a data page");
  return row;
}

void RowBuilder::appendVariableTable(Bytes& row, const std::vector<std::size_t>& offsets,
                                     std::size_t nullMaskSize) const {
  const std::size_t slots = offsets.size() - 1;
  if (format_.rowColumnCountSize == 2) {
    // Written last to first, so slot 0's offset ends up next to the count, where RowReader starts
    // counting backwards.
    for (auto offset = offsets.rbegin(); offset != offsets.rend(); ++offset) appendLittleEndian(row, *offset, 2);
    appendLittleEndian(row, slots, 2);
    return;
  }
  // Jet 3: one byte per offset, plus one jump-table entry per whole 256 bytes
  // of row. The jumps make the row longer, which can call for another jump,
  // so their number is found by trying. Entry k names the first offset at or
  // past (k + 1) * 256; when none is, the entry is a dummy the reader skips.
  const std::size_t withoutJumps = row.size() + offsets.size() + 1 + nullMaskSize;
  // With 512 bytes before jumps, one jump makes 513 and (513 - 1) / 256 is 2, so a second is
  // added; at 514 the result is still 2 and the search ends. RowReader derives the same number
  // from the finished row's length.
  std::size_t jumps = 0;
  while ((withoutJumps + jumps - 1) / kRowJumpSegment > jumps) ++jumps;
  // Only the remainder fits in the byte: 300 is stored as 44, and the reader adds 256 back once it
  // has passed one jump.
  for (auto offset = offsets.rbegin(); offset != offsets.rend(); ++offset)
    row.push_back(static_cast<std::uint8_t>(*offset % kRowJumpSegment));
  // Entry 0 is pushed last because the reader takes entries backwards from the count. With offsets
  // 10, 200 and 300, entry 0 is 2, the index of the first offset at or past 256.
  for (std::size_t k = jumps; k-- > 0;) {
    const auto crossing = std::find_if(offsets.begin(), offsets.end(),
                                       [&](std::size_t offset) { return offset >= (k + 1) * kRowJumpSegment; });
    row.push_back(crossing == offsets.end() ? 0xFF : static_cast<std::uint8_t>(crossing - offsets.begin()));
  }
  row.push_back(static_cast<std::uint8_t>(slots));
}

FieldEncoder::FieldEncoder(const Format& format, std::uint16_t databaseCodePage)
    : format_(format), databaseCodePage_(databaseCodePage) {}

Bytes FieldEncoder::encode(const Column& column, const Value& value) const {
  // The range check comes first because appendLittleEndian drops high bytes silently.
  auto integer = [&](std::int64_t low, std::int64_t high, std::size_t size) {
    const std::int64_t number = expect<std::int64_t>(column, value, "a whole number");
    if (number < low || number > high)
      throw Error(ErrorKind::InvalidRequest, "value out of range for column '" + column.name + "'");
    Bytes out;
    appendLittleEndian(out, static_cast<std::uint64_t>(number), size);
    return out;
  };
  switch (column.type()) {
    // Called for its type check alone; the value reaches the row through the field's isNull flag.
    case ColumnType::Boolean: expect<bool>(column, value, "true or false"); return {};
    case ColumnType::Byte: return integer(0, 255, 1);
    case ColumnType::Integer: return integer(-32768, 32767, 2);
    case ColumnType::Long: return integer(INT32_MIN, INT32_MAX, 4);
    case ColumnType::Currency: {
      Bytes out;
      appendLittleEndian(out, static_cast<std::uint64_t>(expect<Currency>(column, value, "a currency").units), 8);
      return out;
    }
    case ColumnType::Single: return rawBytes(expect<float>(column, value, "a single"));
    case ColumnType::Double: return rawBytes(expect<double>(column, value, "a double"));
    case ColumnType::DateTime: return rawBytes(expect<DateTime>(column, value, "a date/time").days);
    case ColumnType::Guid: {
      const Guid& guid = expect<Guid>(column, value, "a GUID");
      return Bytes(guid.bytes.begin(), guid.bytes.end());
    }
    case ColumnType::Numeric: {
      const Decimal& decimal = expect<Decimal>(column, value, "a decimal");
      // The scale is not among the stored bytes; RowReader takes it from the column.
      Bytes out{static_cast<std::uint8_t>(decimal.negative ? 0x80 : 0x00)};
      for (std::uint32_t word : decimal.words) appendLittleEndian(out, word, 4);
      return out;
    }
    case ColumnType::Text: {
      Bytes out = encodeText(column, expect<std::string>(column, value, "text"));
      // The declared length counts two bytes a character in Jet 4, whether
      // or not the value is stored compressed.
      const std::size_t counted = format_.textIsUnicode
                                      ? utf8ToUtf16(expect<std::string>(column, value, "text")).size()
                                      : out.size();
      // "abc" compressed stores 5 bytes but counts as 6 here. Jet 3 text counts its code page
      // bytes.
      if (counted > column.length)
        throw Error(ErrorKind::InvalidRequest, "text too long for column '" + column.name + "'");
      return out;
    }
    case ColumnType::Memo:
    case ColumnType::Ole:
      throw Error(ErrorKind::InvalidRequest, "column '" + column.name + "' stores its value as a long value");
    // Other types are handed over already in stored form.
    default: return expect<Bytes>(column, value, "bytes");
  }
}

// The result is not yet a field for build: it goes into inlineLongValue, or into long-value rows
// that storedLongValue points to.
Bytes FieldEncoder::encodeLongValueData(const Column& column, const Value& value) const {
  if (column.type() == ColumnType::Memo) return encodeText(column, expect<std::string>(column, value, "text"));
  return expect<Bytes>(column, value, "bytes");
}

Bytes FieldEncoder::encodeText(const Column& column, const std::string& text) const {
  if (!format_.textIsUnicode) return utf8ToCodePage(text, column.codePage ? column.codePage : databaseCodePage_);
  Bytes utf16 = utf8ToUtf16(text);
  const std::size_t characters = utf16.size() / 2;
  // A memo is compressed whether or not its column has the compression flag; a text column needs
  // the flag.
  bool compressible = (column.isCompressedUnicode() || column.type() == ColumnType::Memo) && characters >= kMinCompressedCharacters &&
                      characters <= kMaxCompressedBytes;
  // The high byte of each UTF-16 unit must be zero and the low byte not: U+00E9 passes, U+20AC
  // leaves the whole text uncompressed.
  for (std::size_t i = 0; compressible && i < characters; ++i)
    compressible = utf16[2 * i + 1] == 0 && utf16[2 * i] != 0;
  if (!compressible) return utf16;
  return compressJet4Text(utf16);
}

// Flag and length share the field's first 32-bit word; the rest of the 12 bytes stays zero, as
// there is no row to point to.
Bytes inlineLongValue(ByteView data) {
  Bytes out(kLongValueFieldSize, 0);
  writeU32(out, 0, kLongValueInlineFlag | static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes storedLongValue(LongValueKind kind, std::uint32_t length, RowPointer first) {
  if (kind == LongValueKind::Inline) throw Error(ErrorKind::Internal, "an inline long value keeps its data in the row");
  Bytes out(kLongValueFieldSize, 0);
  // A chained value is marked by having no flag set, so its first word is the bare length.
  writeU32(out, 0, (kind == LongValueKind::SingleRow ? kLongValueSingleRowFlag : 0) | length);
  writeRowPointer(out, kLongValuePointerOffset, first);
  return out;
}

}  // namespace morvane::jet
