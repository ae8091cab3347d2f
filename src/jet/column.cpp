/*
 * Turns a column type code into a lowercase name for use in messages, with a numbered fallback so
 * that a code no case matches still yields text.
 */
#include "column.h"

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
  // The switch has no default, so an unmatched code lands here; to_string takes the byte as an int
  // and writes digits, not a character.
  return "type" + std::to_string(typeCode);
}

}  // namespace morvane::jet
