#include "storage/table_definition_builder.h"

#include <limits>

#include "base/error.h"
#include "base/text_codec.h"

namespace morvane::jet {

namespace {

// Jet 4 tags each definition, column block and logical index block with
// one number, each real index block with another (what they mean is
// unknown; Access writes them on every one).
constexpr std::uint32_t kJet4DefinitionTag = 1625;
constexpr std::uint32_t kJet4RealIndexTag = 1923;
// Jet 4: the byte after the autonumber seed, 1 in every definition Access
// writes.
constexpr std::size_t kJet4AutoNumberFlagOffset = 24;
constexpr std::size_t kJet4TagOffset = 12;
constexpr std::size_t kLengthOffset = 8;
constexpr std::size_t kJet3TagOffset = 2;  // "VC" in Jet 3; Jet 4 keeps free space there
constexpr std::size_t kRelatedIndexOffset = 9;
constexpr std::size_t kIndexColumnSlots = 10;
constexpr std::uint16_t kNoColumn = 0xFFFF;

// Column flags.
constexpr std::uint8_t kFixedLength = 0x01;
constexpr std::uint8_t kUpdatable = 0x02;

std::uint16_t fixedSize(ColumnType type) {
  switch (type) {
    case ColumnType::Boolean: return 1;
    case ColumnType::Byte: return 1;
    case ColumnType::Integer: return 2;
    case ColumnType::Long: return 4;
    case ColumnType::Currency: return 8;
    case ColumnType::Single: return 4;
    case ColumnType::Double: return 8;
    case ColumnType::DateTime: return 8;
    case ColumnType::Guid: return 16;
    case ColumnType::Numeric: return 17;
    case ColumnType::Complex: return 4;
    case ColumnType::BigInt: return 8;
    default: return 0;
  }
}

bool isFixedType(ColumnType type) { return fixedSize(type) != 0; }

template <typename T>
T checkedCount(std::size_t count, const char* what) {
  if (count > std::numeric_limits<T>::max())
    throw Error(ErrorKind::InvalidRequest,
                std::string("a table definition cannot hold ") + std::to_string(count) + " " + what);
  return static_cast<T>(count);
}

void writeRowPointer(Bytes& out, std::size_t at, RowPointer pointer) {
  out[at] = pointer.row;
  writeU24(out, at + 1, pointer.page);
}

}  // namespace

TableLayout newTableLayout(std::uint8_t tableType, std::vector<Column> columns) {
  TableLayout layout;
  layout.tableType = tableType;
  std::uint16_t fixedOffset = 0;
  std::uint16_t varIndex = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    Column& column = columns[i];
    column.number = checkedCount<std::uint16_t>(i, "columns");
    column.id = column.number;
    if (isFixedType(column.type())) {
      column.flags = kFixedLength | kUpdatable;
      column.length = fixedSize(column.type());
      column.fixedOffset = fixedOffset;
      // A boolean lives in the row's null mask, not in its fixed part.
      if (column.type() != ColumnType::Boolean) fixedOffset = static_cast<std::uint16_t>(fixedOffset + column.length);
    } else {
      column.flags = kUpdatable;
      column.varIndex = varIndex++;
      if (column.type() == ColumnType::Memo || column.type() == ColumnType::Ole) column.length = 0;
    }
  }
  layout.maxColumns = checkedCount<std::uint16_t>(columns.size(), "columns");
  layout.varColumns = varIndex;
  layout.columns = std::move(columns);
  return layout;
}

TableDefinitionBuilder::TableDefinitionBuilder(const Format& format, std::uint16_t codePage)
    : format_(format), codePage_(codePage) {}

void TableDefinitionBuilder::appendName(Bytes& out, const std::string& name) const {
  Bytes stored;
  if (format_.textIsUnicode) {
    stored = utf8ToUtf16(name);
  } else {
    stored = utf8ToCodePage(name, codePage_);
    if (codePageToUtf8(stored, codePage_) != name)
      throw Error(ErrorKind::InvalidRequest,
                  "the name '" + name + "' cannot be written in code page " + std::to_string(codePage_));
  }
  const std::size_t at = out.size();
  out.resize(at + format_.nameLengthSize);
  if (format_.nameLengthSize == 1)
    out[at] = checkedCount<std::uint8_t>(stored.size(), "bytes of a name");
  else
    writeU16(out, at, checkedCount<std::uint16_t>(stored.size(), "bytes of a name"));
  out.insert(out.end(), stored.begin(), stored.end());
}

Bytes TableDefinitionBuilder::build(const TableLayout& layout) const {
  const Format& f = format_;
  const bool jet4 = f.textIsUnicode;
  Bytes out(f.tdefHeaderSize, 0);
  out[0] = static_cast<std::uint8_t>(PageType::TableDefinition);
  out[1] = 0x01;
  if (jet4) {
    writeU32(out, kJet4TagOffset, kJet4DefinitionTag);
    out[kJet4AutoNumberFlagOffset] = 0x01;
  } else {
    out[kJet3TagOffset] = 'V';
    out[kJet3TagOffset + 1] = 'C';
  }
  writeU32(out, f.tdefRowCountOffset, layout.rowCount);
  writeU32(out, f.tdefAutoNumberOffset, layout.autoNumberSeed);
  out[f.tdefTableTypeOffset] = layout.tableType;
  writeU16(out, f.tdefMaxColumnsOffset, layout.maxColumns);
  writeU16(out, f.tdefVarColumnsOffset, layout.varColumns);
  writeU16(out, f.tdefColumnCountOffset, checkedCount<std::uint16_t>(layout.columns.size(), "columns"));
  writeU32(out, f.tdefLogicalIndexCountOffset, checkedCount<std::uint32_t>(layout.logicalIndexes.size(), "indexes"));
  writeU32(out, f.tdefRealIndexCountOffset, checkedCount<std::uint32_t>(layout.realIndexes.size(), "indexes"));
  writeRowPointer(out, f.tdefOwnedMapOffset, layout.ownedMap);
  writeRowPointer(out, f.tdefFreeMapOffset, layout.freeMap);

  for (std::size_t i = 0; i < layout.realIndexes.size(); ++i) {
    const std::size_t at = out.size();
    out.resize(at + f.realIndexStatsSize, 0);
    writeU32(out, at, layout.rowCount);
    writeU32(out, at + 4, layout.rowCount);
  }

  for (const Column& column : layout.columns) {
    const std::size_t at = out.size();
    out.resize(at + f.columnBlockSize, 0);
    out[at] = column.typeCode;
    if (jet4) writeU32(out, at + 1, kJet4DefinitionTag);
    writeU16(out, at + f.columnNumberOffset, column.number);
    writeU16(out, at + f.columnVarIndexOffset, column.varIndex);
    writeU16(out, at + f.columnIdOffset, column.id);
    const std::size_t misc = at + f.columnMiscOffset;
    if (column.type() == ColumnType::Complex) {
      writeU32(out, misc, column.complexId);
    } else if (column.type() == ColumnType::Text || column.type() == ColumnType::Memo) {
      if (jet4) {
        writeU16(out, misc, column.sortOrder);
        out[misc + 3] = column.sortOrderVersion;
      } else {
        writeU16(out, misc, column.codePage);
      }
    } else {
      out[misc] = column.precision;
      out[misc + 1] = column.scale;
    }
    if (!jet4) writeU16(out, at + kJet3SortOrderOffset, column.sortOrder);
    out[at + f.columnFlagsOffset] = column.flags;
    if (f.columnExtFlagsOffset != 0) out[at + f.columnExtFlagsOffset] = column.extFlags;
    writeU16(out, at + f.columnFixedOffsetOffset, column.fixedOffset);
    writeU16(out, at + f.columnLengthOffset, column.length);
  }
  for (const Column& column : layout.columns) appendName(out, column.name);

  for (const RealIndex& index : layout.realIndexes) {
    const std::size_t at = out.size();
    out.resize(at + f.realIndexBlockSize, 0);
    if (jet4) writeU32(out, at, kJet4RealIndexTag);
    if (index.columns.size() > kIndexColumnSlots)
      throw Error(ErrorKind::InvalidRequest,
                  "an index of " + std::to_string(index.columns.size()) + " columns cannot be stored");
    for (std::size_t slot = 0; slot < kIndexColumnSlots; ++slot) {
      const std::size_t column = at + f.realIndexColumnsOffset + 3 * slot;
      if (slot < index.columns.size()) {
        writeU16(out, column, index.columns[slot].columnNumber);
        out[column + 2] = index.columns[slot].ascending ? 1 : 0;
      } else {
        writeU16(out, column, kNoColumn);
      }
    }
    writeRowPointer(out, at + f.realIndexMapOffset, index.ownedMap);
    writeU32(out, at + f.realIndexRootOffset, index.rootPage);
    out[at + f.realIndexFlagsOffset] = index.flags;
  }

  for (const LogicalIndex& index : layout.logicalIndexes) {
    const std::size_t at = out.size();
    out.resize(at + f.logicalIndexBlockSize, 0);
    if (jet4) writeU32(out, at, kJet4DefinitionTag);
    const std::size_t fields = at + f.logicalIndexFieldsOffset;
    writeU32(out, fields, index.number);
    writeU32(out, fields + 4, index.realIndex);
    out[fields + 8] = index.relatedTableType;
    writeU32(out, fields + kRelatedIndexOffset, static_cast<std::uint32_t>(index.relatedIndex));
    writeU32(out, fields + 13, index.relatedTable);
    out[fields + 17] = index.cascadeUpdates;
    out[fields + 18] = index.cascadeDeletes;
    out[fields + 19] = index.kind;
  }
  for (const LogicalIndex& index : layout.logicalIndexes) appendName(out, index.name);

  for (const LongValueMaps& maps : layout.longValueMaps) {
    const std::size_t at = out.size();
    out.resize(at + 10, 0);
    writeU16(out, at, maps.columnNumber);
    writeRowPointer(out, at + 2, maps.owned);
    writeRowPointer(out, at + 6, maps.free);
  }
  const std::size_t end = out.size();
  out.resize(end + 2);
  writeU16(out, end, kNoColumn);
  writeU32(out, kLengthOffset, checkedCount<std::uint32_t>(out.size(), "bytes"));
  return out;
}

std::size_t TableDefinitionBuilder::pagesNeeded(const Bytes& joined) const {
  const std::size_t perPage = format_.pageSize - kDefinitionPageHeaderSize;
  const std::size_t body = joined.size() - kDefinitionPageHeaderSize;
  return body == 0 ? 1 : (body + perPage - 1) / perPage;
}

std::vector<Bytes> TableDefinitionBuilder::paginate(const Bytes& joined, const std::vector<PageNumber>& chain) const {
  if (chain.size() != pagesNeeded(joined))
    throw Error(ErrorKind::Internal,
                "a table definition of " + std::to_string(joined.size()) + " bytes given " +
                    std::to_string(chain.size()) + " pages");
  const std::size_t perPage = format_.pageSize - kDefinitionPageHeaderSize;
  std::vector<Bytes> pages;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    Bytes page(format_.pageSize, 0);
    std::copy(joined.begin(), joined.begin() + kDefinitionPageHeaderSize, page.begin());
    const std::size_t from = kDefinitionPageHeaderSize + i * perPage;
    const std::size_t to = std::min(joined.size(), from + perPage);
    std::copy(joined.begin() + static_cast<std::ptrdiff_t>(from), joined.begin() + static_cast<std::ptrdiff_t>(to),
              page.begin() + kDefinitionPageHeaderSize);
    writeU32(page, kDefinitionNextPageOffset, i + 1 < chain.size() ? chain[i + 1] : 0);
    // Jet 4 keeps there the free space the page has beyond eight bytes.
    if (format_.textIsUnicode && perPage - (to - from) >= kDefinitionPageHeaderSize)
      writeU16(page, kJet3TagOffset, static_cast<std::uint16_t>(perPage - (to - from) - kDefinitionPageHeaderSize));
    pages.push_back(std::move(page));
  }
  return pages;
}

}  // namespace morvane::jet
