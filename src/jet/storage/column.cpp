/*
 * Two stateless lookups describe a column type: one gives a printable name for the raw code, the
 * other the byte width of its values when that width is fixed.
 */
#include "jet/column.h"

namespace morvane::jet {

std::string columnTypeName(std::uint8_t typeCode) {
  switch (static_cast<ColumnType>(typeCode)) {
    case ColumnType::Boolean: return "boolean";
    case ColumnType::Byte: return "byte";
    case ColumnType::Integer: return "integer";
    case ColumnType::Long: return "long";
    case ColumnType::Currency: return "currency";
    case ColumnType::Single: return "single";
    case ColumnType::Double: return "double";
    case ColumnType::DateTime: return "datetime";
    case ColumnType::Binary: return "binary";
    case ColumnType::Text: return "text";
    case ColumnType::Ole: return "ole";
    case ColumnType::Memo: return "memo";
    case ColumnType::Guid: return "guid";
    case ColumnType::Numeric: return "numeric";
    case ColumnType::BigBinary: return "bigbinary";
    case ColumnType::Complex: return "complex";
    case ColumnType::BigInt: return "bigint";
    case ColumnType::ExtDateTime: return "extdatetime";
  }
  // A code that no case matches is still named, by its number: an unmatched 200 gives "type200".
  return "type" + std::to_string(typeCode);
}

std::optional<std::size_t> fixedSizeOf(ColumnType type) {
  switch (type) {
    // Zero is a fixed size too, so a caller must test whether the optional holds a value, not
    // whether the size is non-zero.
    case ColumnType::Boolean: return 0;
    case ColumnType::Byte: return 1;
    case ColumnType::Integer: return 2;
    case ColumnType::Long:
    case ColumnType::Complex:
    case ColumnType::Single: return 4;
    case ColumnType::BigInt:
    case ColumnType::Currency:
    case ColumnType::Double:
    case ColumnType::DateTime: return 8;
    case ColumnType::Guid: return 16;
    case ColumnType::Numeric: return kNumericSize;
    // Text, Memo, Ole, Binary, BigBinary and ExtDateTime come here, as does any unlisted code.
    default: return std::nullopt;
  }
}

}  // namespace morvane::jet
