#ifndef MORVANE_JET_COLUMN_H
#define MORVANE_JET_COLUMN_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace morvane::jet {

// Column type codes as stored in a table definition.
enum class ColumnType : std::uint8_t {
  Boolean = 0x01,
  Byte = 0x02,
  Integer = 0x03,
  Long = 0x04,
  Currency = 0x05,
  Single = 0x06,
  Double = 0x07,
  DateTime = 0x08,
  Binary = 0x09,
  Text = 0x0A,
  Ole = 0x0B,
  Memo = 0x0C,
  Guid = 0x0F,
  Numeric = 0x10,
  BigBinary = 0x11,
  // ACE only:
  Complex = 0x12,      // attachments, multi-valued: an id into a hidden table
  BigInt = 0x13,       // large number, 64 bit
  ExtDateTime = 0x14,  // date/time extended: 100 ns from year 1 to 9999
};

// Promises: the type's name in dump output ("long", "memo", ...), or
// "type<code>" for a code the engine does not know.
std::string columnTypeName(std::uint8_t typeCode);

// One column of a table definition.
struct Column {
  std::string name;
  std::uint8_t typeCode = 0;
  std::uint16_t number = 0;       // position in every row, counting deleted columns
  std::uint16_t id = 0;           // given at creation, never renumbered
  std::uint16_t varIndex = 0;     // slot in a row's variable-length table
  std::uint16_t fixedOffset = 0;  // offset in a row's fixed-length part
  std::uint16_t length = 0;       // declared length in bytes
  std::uint8_t flags = 0;
  std::uint8_t extFlags = 0;      // Jet 4 and ACE only
  std::uint8_t precision = 0;     // numeric columns
  std::uint8_t scale = 0;         // numeric columns
  std::uint16_t codePage = 0;     // Jet 3 text columns; 0: the database's
  std::uint16_t sortOrder = 0;    // the collation's locale number (1033 General): text
                                  // columns; Jet 3 keeps one on every column
  std::uint8_t sortOrderVersion = 0;  // Jet 4 text columns: 0 General as Access 2000-2007
                                      // wrote it, 1 as Access 2010 and later write it
  std::uint32_t complexId = 0;    // complex columns: ComplexID of its MSysComplexColumns row
  std::uint8_t resultTypeCode = 0;  // calculated columns: the type of the stored result; 0 unknown

  ColumnType type() const { return static_cast<ColumnType>(typeCode); }
  // The type of the values the column gives: for a calculated column the
  // type its results are stored as (its ResultType property, which may differ
  // from the declared type: a currency result in a double column), when known.
  std::uint8_t valueTypeCode() const { return resultTypeCode != 0 ? resultTypeCode : typeCode; }
  ColumnType valueType() const { return static_cast<ColumnType>(valueTypeCode()); }
  bool isFixedLength() const { return (flags & 0x01) != 0; }
  bool isAutoNumber() const { return (flags & 0x04) != 0; }
  bool isCompressedUnicode() const { return (extFlags & 0x01) != 0; }
  // ACE: the column holds the stored result of an expression, wrapped (see
  // row_reader.cpp).
  bool isCalculated() const { return (extFlags & 0xC0) != 0; }
  // Its row field points at long-value rows (a calculated memo result too).
  bool isLongValue() const { return valueType() == ColumnType::Memo || valueType() == ColumnType::Ole; }
};

// A decimal (Numeric) value: a sign byte, then 16 bytes of magnitude.
inline constexpr std::size_t kNumericSize = 17;

// Promises: the stored size of a fixed-length column of this type, or
// nothing for a type whose size is its declared length.
std::optional<std::size_t> fixedSizeOf(ColumnType type);

}  // namespace morvane::jet

#endif
