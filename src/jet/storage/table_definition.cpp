#include "jet/table_definition.h"

#include <algorithm>
#include <unordered_set>

#include "jet/text_codec.h"
#include "base/bytes.h"
#include "base/format.h"
#include "storage/data_page.h"
#include "storage/page_file.h"
#include "storage/properties.h"
#include "storage/table_definition_format.h"

namespace morvane::jet {

namespace {

// A table has at most 255 columns and 32 indexes; counts beyond this bound
// mean a damaged definition, not a large table.
constexpr std::uint32_t kMaxCount = 4096;

class Reader {
 public:
  Reader(ByteView bytes, const Format& format, std::uint16_t codePage)
      : bytes_(bytes), format_(format), codePage_(codePage) {}

  std::size_t position = 0;

  std::string name() {
    std::size_t length = format_.nameLengthSize == 1 ? readU8(bytes_, position, "name length")
                                                     : readU16(bytes_, position, "name length");
    position += format_.nameLengthSize;
    ByteView text = subView(bytes_, position, length, "name");
    position += length;
    return format_.textIsUnicode ? utf16ToUtf8(text) : codePageToUtf8(text, codePage_);
  }

 private:
  ByteView bytes_;
  const Format& format_;
  std::uint16_t codePage_;
};

std::uint32_t boundedCount(std::uint32_t count, const char* what) {
  if (count > kMaxCount)
    throw Error(ErrorKind::Corrupt, std::string("table definition claims ") + std::to_string(count) + " " + what);
  return count;
}

// Each column must have a place of its own in a row: a null-mask bit (its
// number, below the table's count of columns ever made), and a span of the
// fixed part or a slot of the variable table; a span that ends past a page
// fits in no row. A damaged definition can give two columns one place; rows
// written through it would then not read back as written.
// Promises: Error naming the first two columns that share a place, or a
// column no row can hold.
void requireOwnPlaces(const std::vector<Column>& columns, std::uint16_t maxColumns, std::uint32_t pageSize) {
  auto clash = [](const Column& a, const Column& b, const char* place) {
    return Error(ErrorKind::Corrupt, "columns '" + a.name + "' and '" + b.name + "' share " + place);
  };
  // A yes/no column's value is its null-mask bit alone.
  auto inMaskAlone = [](const Column& c) { return c.type() == ColumnType::Boolean && !c.isCalculated(); };
  auto fixedEnd = [](const Column& c) { return std::size_t{c.fixedOffset} + fixedSizeOf(c.type()).value_or(c.length); };
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Column& a = columns[i];
    if (a.number >= maxColumns)
      throw Error(ErrorKind::Corrupt,
                  "column '" + a.name + "' is numbered " + std::to_string(a.number) + ", past the table's " +
                      std::to_string(maxColumns) + " columns");
    if (!inMaskAlone(a) && a.isFixedLength() && fixedEnd(a) > pageSize)
      throw Error(ErrorKind::Corrupt, "column '" + a.name + "' ends past the end of any row");
    for (std::size_t j = i + 1; j < columns.size(); ++j) {
      const Column& b = columns[j];
      if (a.number == b.number) throw clash(a, b, "a column number");
      if (inMaskAlone(a) || inMaskAlone(b) || a.isFixedLength() != b.isFixedLength()) continue;
      if (!a.isFixedLength()) {
        if (a.varIndex == b.varIndex) throw clash(a, b, "a slot of the variable-length table");
      } else if (a.fixedOffset < fixedEnd(b) && b.fixedOffset < fixedEnd(a)) {
        throw clash(a, b, "bytes of the fixed-length part");
      }
    }
  }
}

// Requires: `joined` the pages of a definition's chain before `page`, joined.
// Promises: `page` (page `number`) joined to them, or Error when it is not a
// definition page.
void joinPage(const Bytes& page, PageNumber number, Bytes& joined) {
  if (page[0] != static_cast<std::uint8_t>(PageType::TableDefinition))
    throw Error(ErrorKind::Corrupt, "page " + std::to_string(number) + " is not a table definition page");
  joined.insert(joined.end(), page.begin() + (joined.empty() ? 0 : kDefinitionPageHeaderSize), page.end());
}

// Promises: the chain from `firstPage` and its pages joined (layout in
// table_definition_format.h), or Error when a page is not a definition
// page or the chain loops.
void readChain(PageFile& file, PageNumber firstPage, std::vector<PageNumber>& chain, Bytes& joined) {
  std::unordered_set<PageNumber> seen;
  for (PageNumber next = firstPage; next != 0;) {
    if (!seen.insert(next).second)
      throw Error(
          ErrorKind::Corrupt,
          "the definition of table page " + std::to_string(firstPage) + " loops at page " + std::to_string(next));
    PageRef page = file.page(next);
    joinPage(*page, next, joined);
    chain.push_back(next);
    next = readU32(*page, kDefinitionNextPageOffset, "definition next page");
  }
}

// Requires: `at` is where a column block should be. Promises: the column it
// describes (its name is kept elsewhere), or Error when the block lies past
// the end.
Column readColumnBlock(ByteView raw, const Format& format, std::size_t at) {
  requireRange(raw, at, format.columnBlockSize, "column definition");
  Column column;
  column.typeCode = raw[at];
  column.number = readU16(raw, at + format.columnNumberOffset, "column number");
  column.varIndex = readU16(raw, at + format.columnVarIndexOffset, "column variable index");
  column.id = readU16(raw, at + format.columnIdOffset, "column id");
  column.precision = raw[at + format.columnMiscOffset];
  column.scale = raw[at + format.columnMiscOffset + 1];
  // Jet 3 keeps a sort order on every column (where Jet 4 keeps it on text
  // only, in the bytes other columns give their precision and scale).
  if (!format.textIsUnicode) column.sortOrder = readU16(raw, at + kJet3SortOrderOffset, "column sort order");
  if (column.type() == ColumnType::Text || column.type() == ColumnType::Memo) {
    if (format.textIsUnicode) {
      column.sortOrder = readU16(raw, at + format.columnMiscOffset, "column sort order");
      column.sortOrderVersion = raw[at + format.columnMiscOffset + 3];
    } else {
      column.codePage = readU16(raw, at + format.columnMiscOffset, "column code page");
    }
  }
  if (column.type() == ColumnType::Complex)
    column.complexId = readU32(raw, at + format.columnMiscOffset, "complex column id");
  column.flags = raw[at + format.columnFlagsOffset];
  if (format.columnExtFlagsOffset != 0) column.extFlags = raw[at + format.columnExtFlagsOffset];
  column.fixedOffset = readU16(raw, at + format.columnFixedOffsetOffset, "column fixed offset");
  column.length = readU16(raw, at + format.columnLengthOffset, "column length");
  return column;
}

// Requires: `at` is where a real index block should be. Promises: the
// index it describes, or Error when the block lies past the end.
RealIndex readRealIndexBlock(ByteView raw, const Format& format, std::size_t at) {
  requireRange(raw, at, format.realIndexBlockSize, "index definition");
  RealIndex index;
  index.definitionOffset = at;
  for (std::size_t slot = 0; slot < kIndexColumnSlots; ++slot) {
    const std::size_t column = at + format.realIndexColumnsOffset + kIndexColumnSlotSize * slot;
    const std::uint16_t number = readU16(raw, column, "index column");
    if (number != kNoColumn) index.columns.push_back({number, raw[column + kIndexColumnOrderOffset] != 0});
  }
  index.ownedMap = readRowPointer(raw, at + format.realIndexMapOffset, "index map");
  index.rootPage = readU32(raw, at + format.realIndexRootOffset, "index root page");
  index.flags = raw[at + format.realIndexFlagsOffset];
  return index;
}

// Requires: `at` is where a logical index block should be. Promises: the
// index it describes, its name kept elsewhere, or Error when the block lies
// past the end.
LogicalIndex readLogicalIndexBlock(ByteView raw, const Format& format, std::size_t at) {
  requireRange(raw, at, format.logicalIndexBlockSize, "index definition");
  const std::size_t fields = at + format.logicalIndexFieldsOffset;
  LogicalIndex index;
  index.definitionOffset = at;
  index.number = readU32(raw, fields + kLogicalIndexNumberOffset, "index number");
  index.realIndex = readU32(raw, fields + kLogicalIndexRealIndexOffset, "index data number");
  index.relatedTableType = raw[fields + kLogicalIndexRelatedTableTypeOffset];
  index.relatedIndex =
      static_cast<std::int32_t>(readU32(raw, fields + kLogicalIndexRelatedIndexOffset, "related index"));
  index.relatedTable = readU32(raw, fields + kLogicalIndexRelatedTableOffset, "related table");
  index.cascadeUpdates = raw[fields + kLogicalIndexCascadeUpdatesOffset];
  index.cascadeDeletes = raw[fields + kLogicalIndexCascadeDeletesOffset];
  index.kind = raw[fields + kLogicalIndexKindOffset];
  return index;
}

// Requires: `at` is where the long-value map list starts.
// Promises: its entries up to the end marker.
std::vector<LongValueMaps> readLongValueMapList(ByteView raw, std::size_t at) {
  std::vector<LongValueMaps> list;
  // The long-value maps are missing from some definitions altogether: the
  // list simply ends with the buffer.
  for (std::size_t guard = 0; guard < kMaxCount && at + 2 <= raw.size(); ++guard) {
    const std::uint16_t number = readU16(raw, at, "long-value map column");
    if (number == kNoColumn) break;
    LongValueMaps maps;
    maps.columnNumber = number;
    maps.owned = readRowPointer(raw, at + kLongValueMapsOwnedOffset, "long-value map");
    maps.free = readRowPointer(raw, at + kLongValueMapsFreeOffset, "long-value map");
    maps.definitionOffset = at;
    list.push_back(maps);
    at += kLongValueMapsEntrySize;
  }
  return list;
}

}  // namespace

TableDefinition TableDefinition::read(PageFile& file, const Format& format, PageNumber firstPage,
                                      std::uint16_t codePage) {
  TableDefinition def;
  Bytes joined;
  readChain(file, firstPage, def.chain_, joined);
  def.storedSize_ = joined.size();

  const ByteView raw = joined;
  def.rowCount_ = readU32(raw, format.tdefRowCountOffset, "row count");
  def.autoNumberSeed_ = readU32(raw, format.tdefAutoNumberOffset, "autonumber seed");
  def.tableType_ = readU8(raw, format.tdefTableTypeOffset, "table type");
  def.maxColumns_ = readU16(raw, format.tdefMaxColumnsOffset, "max columns");
  def.varColumns_ = readU16(raw, format.tdefVarColumnsOffset, "variable columns");
  const std::uint32_t columnCount = boundedCount(readU16(raw, format.tdefColumnCountOffset, "column count"), "columns");
  const std::uint32_t logicalCount =
      boundedCount(readU32(raw, format.tdefLogicalIndexCountOffset, "index count"), "indexes");
  const std::uint32_t realCount = boundedCount(readU32(raw, format.tdefRealIndexCountOffset, "index count"), "indexes");
  def.ownedMap_ = readRowPointer(raw, format.tdefOwnedMapOffset, "owned map");
  def.freeMap_ = readRowPointer(raw, format.tdefFreeMapOffset, "free-space map");

  Reader reader(raw, format, codePage);
  std::size_t columnBlocks = format.tdefHeaderSize + realCount * format.realIndexStatsSize;
  reader.position = columnBlocks + columnCount * format.columnBlockSize;
  for (std::uint32_t i = 0; i < columnCount; ++i) {
    Column column = readColumnBlock(raw, format, columnBlocks + i * format.columnBlockSize);
    column.name = reader.name();
    def.columns_.push_back(std::move(column));
  }
  std::stable_sort(def.columns_.begin(), def.columns_.end(),
                   [](const Column& a, const Column& b) { return a.number < b.number; });
  requireOwnPlaces(def.columns_, def.maxColumns_, format.pageSize);

  for (std::uint32_t i = 0; i < realCount; ++i) {
    def.realIndexes_.push_back(readRealIndexBlock(raw, format, reader.position));
    reader.position += format.realIndexBlockSize;
  }
  for (std::uint32_t i = 0; i < logicalCount; ++i) {
    LogicalIndex index = readLogicalIndexBlock(raw, format, reader.position);
    if (index.realIndex >= realCount)
      throw Error(ErrorKind::Corrupt,
                  "index " + std::to_string(i) + " refers to missing index data " + std::to_string(index.realIndex));
    def.logicalIndexes_.push_back(std::move(index));
    reader.position += format.logicalIndexBlockSize;
  }
  for (auto& index : def.logicalIndexes_) index.name = reader.name();
  def.longValueMaps_ = readLongValueMapList(raw, reader.position);
  return def;
}

Bytes TableDefinition::readStored(PageFile& file) const {
  Bytes joined;
  joined.reserve(storedSize_);
  for (PageNumber page : chain_) joinPage(*file.page(page), page, joined);
  return joined;
}

void TableDefinition::setCalculatedResultTypes(const std::vector<PropertyBlock>& properties) {
  for (Column& column : columns_) {
    if (!column.isCalculated()) continue;
    const Property* resultType = findProperty(properties, column.name, "ResultType");
    if (resultType && !resultType->value.empty()) column.resultTypeCode = resultType->value[0];
  }
}

}  // namespace morvane::jet
