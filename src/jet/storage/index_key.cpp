/*
 * Turns a row's indexed values into one byte string whose byte order serves as the index order.
 * The constructor resolves each index column to a table column and refuses types without an
 * encoding; encoding then appends the columns in index order, each with a leading flag byte and,
 * unless null, its value. Descending columns have their value bytes inverted. Alongside the key, a
 * caller can collect where each column ends and how far its text bytes are verified, which
 * compareStoredKey uses to judge a key that differs.
 */
#include "storage/index_key.h"

#include <algorithm>
#include <array>
#include <bit>

#include "storage/row_reader.h"
#include "base/text_sort_order.h"

namespace morvane::jet {

namespace {

Error noKeyEncoding(const Column& column) {
  return Error(ErrorKind::Unsupported,
               "column \"" + column.name + "\" is of type " + columnTypeName(column.typeCode) +
                   ", which has no index key encoding");
}

// Keep this list in step with the switch in appendColumn: a type accepted here without a case
// there would pass construction and fail only when a value is encoded.
bool hasKeyEncoding(ColumnType type) {
  switch (type) {
    case ColumnType::Byte:
    case ColumnType::Integer:
    case ColumnType::Long:
    case ColumnType::Complex:
    case ColumnType::BigInt:
    case ColumnType::Currency:
    case ColumnType::Single:
    case ColumnType::Double:
    case ColumnType::DateTime:
    case ColumnType::Boolean:
    case ColumnType::Numeric:
    case ColumnType::Binary:
    case ColumnType::Guid:
    case ColumnType::ExtDateTime:
    case ColumnType::Text:
    case ColumnType::Memo: return true;
    default: return false;
  }
}

void appendBigEndian(Bytes& key, std::uint64_t value, std::size_t size) {
  // The test decrements i after comparing, so the unsigned counter stops cleanly at zero. 0x1234
  // in two bytes is appended as 12 34.
  for (std::size_t i = size; i-- > 0;) key.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Ascending; a descending key inverts the column's bytes as a whole.
void appendSigned(Bytes& key, std::int64_t value, std::size_t size) {
  const std::size_t start = key.size();
  key.resize(start + size);
  putKeyInteger(std::span(key).subspan(start, size), value, true);
}

// IEEE bits: a positive value's sign bit flipped, a negative value's every
// bit inverted, so that the bytes sort as the numbers do.
void appendFloating(Bytes& key, std::uint64_t bits, std::size_t size) {
  const std::size_t start = key.size();
  appendBigEndian(key, bits, size);
  // As a Single, 1.0 (3F800000) becomes BF 80 00 00, -1.0 (BF800000) becomes 40 7F FF FF and -2.0
  // (C0000000) becomes 3F FF FF FF, so -2 < -1 < 1 holds bytewise.
  if (key[start] & 0x80)
    invertBytes(key, start, key.size());
  else
    key[start] ^= 0x80;
}

void appendBinary(Bytes& key, ByteView data, bool ascending) {
  std::size_t at = 0;
  // The strict comparison leaves a last group that is exactly full to the code below, so non-empty
  // data always ends in a group with a length byte.
  for (; data.size() - at > kKeyBinaryGroup; at += kKeyBinaryGroup) {
    const std::size_t start = key.size();
    key.insert(key.end(), data.begin() + at, data.begin() + at + kKeyBinaryGroup);
    if (!ascending) invertBytes(key, start, key.size());
    // Added after the inversion, so this marker is the same byte in both directions, unlike the
    // final length byte.
    key.push_back(kKeyMoreGroupsFollow);
  }
  // Only empty data gets here with nothing left; its key is then just the flag byte written by
  // appendColumn.
  if (at == data.size()) return;
  const std::size_t start = key.size();
  key.insert(key.end(), data.begin() + at, data.end());
  key.resize(start + kKeyBinaryGroup, 0);
  // The count tells padding from data: 01 and 01 00 pad to the same group but end in 1 and 2.
  key.push_back(static_cast<std::uint8_t>(data.size() - at));
  if (!ascending) invertBytes(key, start, key.size());
}

template <typename T>
const T& valueAs(const Value& value, const Column& column) {
  // No conversion is tried: even a Byte column's value must be held as a 64-bit integer. The
  // reference returned points into `value`.
  if (const T* held = std::get_if<T>(&value)) return *held;
  throw Error(ErrorKind::InvalidRequest,
              "column \"" + column.name + "\" holds a value that is not a " + columnTypeName(column.typeCode));
}

}  // namespace

IndexKeyEncoder::IndexKeyEncoder(const Format& format, const TableDefinition& definition, const RealIndex& index) {
  const auto& columns = definition.columns();
  for (const IndexColumn& indexColumn : index.columns) {
    KeyColumn keyColumn;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      // Columns are matched by number, while valueIndex records the position in the table's column
      // list, which is where the row's values are looked up. The two need not be equal.
      if (columns[i].number == indexColumn.columnNumber) {
        // This points into the definition's own column list, so the definition must outlive the
        // encoder.
        keyColumn.column = &columns[i];
        keyColumn.valueIndex = i;
      }
    }
    if (keyColumn.column == nullptr)
      throw Error(ErrorKind::Corrupt,
                  "an index names column number " + std::to_string(indexColumn.columnNumber) +
                      ", which its table does not have");
    const Column& column = *keyColumn.column;
    if (!hasKeyEncoding(column.type())) throw noKeyEncoding(column);
    keyColumn.ascending = indexColumn.ascending;
    if (column.type() == ColumnType::Text || column.type() == ColumnType::Memo)
      keyColumn.sortOrder = textSortOrderOf(format, column);
    columns_.push_back(keyColumn);
    valuesRead_.push_back(keyColumn.valueIndex);
  }
}

std::optional<std::string> IndexKeyEncoder::refusal(const Format& format, const TableDefinition& definition,
                                                    const RealIndex& index) {
  try {
    // The temporary is built only to run the constructor's checks, so a refusal here matches what
    // real construction would throw.
    IndexKeyEncoder(format, definition, index);
  } catch (const Error& error) {
    return error.what();
  }
  return std::nullopt;
}

Bytes IndexKeyEncoder::encode(const std::vector<Value>& rowValues, KeyTrust* trust) const {
  Bytes key;
  encodeInto(rowValues, key, trust);
  return key;
}

void IndexKeyEncoder::encodeInto(const std::vector<Value>& rowValues, Bytes& key, KeyTrust* trust) const {
  key.clear();
  if (trust) trust->parts.clear();
  for (const KeyColumn& keyColumn : columns_) {
    const TextKeyTrust text = appendColumn(keyColumn, rowValues.at(keyColumn.valueIndex), key);
    // Ends are offsets in the whole key, not per column: a Long followed by a Byte, neither null,
    // gives 5 and then 7, flag bytes included.
    if (trust) trust->parts.push_back({key.size(), text});
  }
}

KeyAgreement compareStoredKey(const Bytes& stored, const Bytes& computed, const KeyTrust& trust) {
  if (stored == computed) return KeyAgreement::Same;
  // Both keys are the same up to `at`; the column whose bytes hold it (the
  // last, when the stored key goes on past the computed one) decides.
  const std::size_t at = static_cast<std::size_t>(
      std::mismatch(stored.begin(), stored.end(), computed.begin(), computed.end()).first - stored.begin());
  for (std::size_t i = 0; i < trust.parts.size(); ++i) {
    const KeyTrust::Part& part = trust.parts[i];
    // With parts ending at 5 and 12, a difference at 7 skips the first part and is judged by the
    // second. The last part also takes any position past its end.
    if (at >= part.end && i + 1 < trust.parts.size()) continue;
    const TextKeyTrust& text = part.text;
    // A difference in exact bytes, or before the verified end of the text, proves the stored key
    // wrong; only later bytes are open to doubt.
    if (text.exact || at < text.verifiedEnd) return KeyAgreement::Differs;
    if (text.unmarkedEnd && at == text.verifiedEnd) {
      // Both must go on with accent bytes there; the computed one does.
      const std::uint8_t accentNibble = computed.at(at) & 0xF0;
      // The stored key may have ended here, so its length is tested before its byte is read.
      if (at >= stored.size() || (stored[at] & 0xF0) != accentNibble) return KeyAgreement::Differs;
    }
    return KeyAgreement::NotVerified;
  }
  // Reached only when there are no parts, since the last part always returns.
  return KeyAgreement::Differs;
}

bool IndexKeyEncoder::allNull(const std::vector<Value>& rowValues) const {
  // A Boolean column counts as not null whatever its value, matching appendColumn, which never
  // writes a null flag for one.
  for (const KeyColumn& keyColumn : columns_)
    if (keyColumn.column->type() == ColumnType::Boolean || !isNull(rowValues.at(keyColumn.valueIndex))) return false;
  return true;
}

TextKeyTrust IndexKeyEncoder::appendColumn(const KeyColumn& keyColumn, const Value& value, Bytes& key) const {
  const Column& column = *keyColumn.column;
  const bool ascending = keyColumn.ascending;
  if (column.type() != ColumnType::Boolean && isNull(value)) {
    // A null is this single flag byte with no value after it.
    key.push_back(ascending ? kKeyAscendingNull : kKeyDescendingNull);
    return {};
  }
  key.push_back(ascending ? kKeyAscendingStart : kKeyDescendingStart);
  // Taken after the flag byte, so later inversions leave that byte alone; it already has its own
  // descending form.
  const std::size_t start = key.size();
  switch (column.type()) {
    case ColumnType::Byte:
      // No sign adjustment is needed, as the values 0 to 255 already sort as unsigned bytes.
      key.push_back(static_cast<std::uint8_t>(valueAs<std::int64_t>(value, column)));
      break;
    case ColumnType::Integer:
      appendSigned(key, valueAs<std::int64_t>(value, column), 2);
      break;
    case ColumnType::Long:
    case ColumnType::Complex:  // the id of the value's rows in its hidden table
      appendSigned(key, valueAs<std::int64_t>(value, column), 4);
      break;
    case ColumnType::BigInt:
      appendSigned(key, valueAs<std::int64_t>(value, column), 8);
      break;
    case ColumnType::Currency:
      appendSigned(key, valueAs<Currency>(value, column).units, 8);
      break;
    case ColumnType::Single:
      appendFloating(key, std::bit_cast<std::uint32_t>(valueAs<float>(value, column)), 4);
      break;
    case ColumnType::Double:
      appendFloating(key, std::bit_cast<std::uint64_t>(valueAs<double>(value, column)), 8);
      break;
    case ColumnType::DateTime:
      appendFloating(key, std::bit_cast<std::uint64_t>(valueAs<DateTime>(value, column).days), 8);
      break;
    case ColumnType::Boolean:
      // True sorts first; the byte is already in its final order.
      if (ascending)
        key.push_back(valueAs<bool>(value, column) ? kKeyTrue : kKeyFalse);
      else
        key.push_back(valueAs<bool>(value, column) ? kKeyFalse : kKeyTrue);
      // Returning here avoids the shared inversion at the end, which would undo the choice just
      // made for a descending column.
      return {};
    case ColumnType::Numeric: {
      const Decimal& decimal = valueAs<Decimal>(value, column);
      key.push_back(decimal.negative ? 0x80 : 0x00);
      for (std::uint32_t word : decimal.words) appendBigEndian(key, word, 4);
      // In an ascending key a negative number's magnitude is inverted, so that -2, ending in FD,
      // sorts before -1, ending in FE.
      if (decimal.negative == ascending) invertBytes(key, start, key.size());
      key[start] = decimal.negative ? 0x00 : 0xFF;
      return {};
    }
    case ColumnType::Binary:
      appendBinary(key, valueAs<Bytes>(value, column), ascending);
      return {};
    case ColumnType::Guid: {
      std::array<std::uint8_t, 16> text = valueAs<Guid>(value, column).bytes;
      // The first three fields are reversed in a copy, leaving the row's value alone: 33 22 11 00
      // 55 44 77 66 becomes 00 11 22 33 44 55 66 77.
      std::reverse(text.begin(), text.begin() + 4);
      std::reverse(text.begin() + 4, text.begin() + 6);
      std::reverse(text.begin() + 6, text.begin() + 8);
      appendBinary(key, text, ascending);
      return {};
    }
    case ColumnType::ExtDateTime:
      appendBinary(key, extendedDateTimeBytes(valueAs<ExtendedDateTime>(value, column)), ascending);
      return {};
    case ColumnType::Text:
    case ColumnType::Memo:
      // Text takes the direction as an argument and so bypasses the inversion below. This is the
      // one case that returns trust details of its own.
      return appendTextKey(keyColumn.sortOrder, valueAs<std::string>(value, column), ascending, key);
    default:
      throw noKeyEncoding(column);
  }
  // Shared by the integer, floating-point, currency and date cases, which were written as
  // ascending: a descending Byte 05 becomes FA.
  if (!ascending) invertBytes(key, start, key.size());
  return {};
}

}  // namespace morvane::jet
