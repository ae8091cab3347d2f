/*
 * Turns a table layout held in memory into the bytes of a table definition and cuts those bytes
 * into a chain of pages. newTableLayout() gives fresh columns their numbers and places in a row;
 * build() then joins header, index statistics, columns, indexes and long-value maps in the order
 * TableDefinition::read() walks them. The joined bytes begin with a page header. pagesNeeded()
 * says how many pages they take, and paginate() wants a chain of just that many. The format's
 * textIsUnicode flag switches between the Jet 4 and Jet 3 variants throughout.
 */
#include "storage/table_definition_builder.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "jet/error.h"
#include "jet/text_codec.h"
#include "base/bytes.h"
#include "storage/data_page.h"

namespace morvane::jet {

namespace {

// Access declares a yes/no column one byte long, though its value is its
// null-mask bit and takes no byte of the row.
constexpr std::uint16_t kBooleanDeclaredLength = 1;

// Promises: the length a new fixed-length column of `type` is declared
// with, or nothing for a variable-length type.
std::optional<std::uint16_t> declaredFixedLength(ColumnType type) {
  // Tested first, so that a boolean's declared length does not depend on what fixedSizeOf() says
  // of it.
  if (type == ColumnType::Boolean) return kBooleanDeclaredLength;
  if (const auto size = fixedSizeOf(type)) return static_cast<std::uint16_t>(*size);
  return std::nullopt;
}

// Narrows a count to the width of its field, and throws where a plain cast would wrap: 256 bytes
// of a name in a one-byte length would otherwise be stored as 0.
template <typename T>
T checkedCount(std::size_t count, const char* what) {
  if (count > std::numeric_limits<T>::max())
    throw Error(ErrorKind::InvalidRequest,
                std::string("a table definition cannot hold ") + std::to_string(count) + " " + what);
  return static_cast<T>(count);
}

}  // namespace

// Columns are numbered by their position. Fixed-length ones are laid end to end from offset 0, and
// variable-length ones take slots 0, 1, 2 and so on. For a 4-byte column, a variable one, a
// boolean and an 8-byte column, the fixed offsets are 0, none, 4 and 4: the boolean is given an
// offset but does not advance it. The flags are overwritten, whatever the caller set.
TableLayout newTableLayout(std::uint8_t tableType, std::vector<Column> columns) {
  TableLayout layout;
  layout.tableType = tableType;
  std::uint16_t fixedOffset = 0;
  std::uint16_t varIndex = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    Column& column = columns[i];
    column.number = checkedCount<std::uint16_t>(i, "columns");
    column.id = column.number;
    if (const auto length = declaredFixedLength(column.type())) {
      column.flags = kColumnFixedLength | kColumnUpdatable;
      column.length = *length;
      column.fixedOffset = fixedOffset;
      // A boolean lives in the row's null mask, not in its fixed part.
      if (column.type() != ColumnType::Boolean) fixedOffset = static_cast<std::uint16_t>(fixedOffset + column.length);
    } else {
      column.flags = kColumnUpdatable;
      column.varIndex = varIndex++;
      // Other variable-length types keep the length the caller declared.
      if (column.type() == ColumnType::Memo || column.type() == ColumnType::Ole) column.length = 0;
    }
  }
  // Numbers run from 0 to size - 1, so this count lies just above the highest one, as
  // requireOwnPlaces() demands when the definition is read back.
  layout.maxColumns = checkedCount<std::uint16_t>(columns.size(), "columns");
  layout.varColumns = varIndex;
  layout.columns = std::move(columns);
  return layout;
}

TableDefinitionBuilder::TableDefinitionBuilder(const Format& format, std::uint16_t codePage)
    : format_(format), codePage_(codePage) {}

// The length in front of a name counts stored bytes, not characters: "Id" in UTF-16 is preceded by
// 4. Reader::name() relies on this to find the next name.
void TableDefinitionBuilder::appendName(Bytes& out, const std::string& name) const {
  Bytes stored;
  if (format_.textIsUnicode) {
    stored = utf8ToUtf16(name);
  } else {
    stored = utf8ToCodePage(name, codePage_);
    // Converting back shows whether the code page could hold each character; a name that would
    // read back differently is refused.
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

// Blocks carry no offsets to one another: the reader finds each section by adding up the sizes
// before it. Changing the order here, or putting anything between sections, would shift all that
// follows.
Bytes TableDefinitionBuilder::build(const TableLayout& layout) const {
  Bytes out = header(layout);
  for (std::size_t i = 0; i < layout.realIndexes.size(); ++i) {
    const std::size_t at = out.size();
    out.resize(at + format_.realIndexStatsSize, 0);
    writeU32(out, at, layout.rowCount);
    writeU32(out, at + 4, layout.rowCount);
  }
  for (const Column& column : layout.columns) appendColumnBlock(out, column);
  // Names are matched to blocks by position alone, so this loop must visit the columns in the same
  // order as the one above. The names of logical indexes follow the same rule.
  for (const Column& column : layout.columns) appendName(out, column.name);
  for (const RealIndex& index : layout.realIndexes) appendRealIndexBlock(out, index);
  for (const LogicalIndex& index : layout.logicalIndexes) appendLogicalIndexBlock(out, index);
  for (const LogicalIndex& index : layout.logicalIndexes) appendName(out, index.name);
  for (const LongValueMaps& maps : layout.longValueMaps) {
    const std::size_t at = out.size();
    out.resize(at + kLongValueMapsEntrySize, 0);
    writeU16(out, at, maps.columnNumber);
    writeRowPointer(out, at + kLongValueMapsOwnedOffset, maps.owned);
    writeRowPointer(out, at + kLongValueMapsFreeOffset, maps.free);
  }
  // The end marker of the long-value map list, written even when the list is empty.
  const std::size_t end = out.size();
  out.resize(end + 2);
  writeU16(out, end, kNoColumn);
  // Filled in last, because the total is known only now.
  writeU32(out, kDefinitionLengthOffset, checkedCount<std::uint32_t>(out.size(), "bytes"));
  return out;
}

// Starts from zeros, so fields not set here stay zero. The next-page field is among them until
// paginate() links the pages.
Bytes TableDefinitionBuilder::header(const TableLayout& layout) const {
  const Format& f = format_;
  Bytes out(f.tdefHeaderSize, 0);
  out[0] = static_cast<std::uint8_t>(PageType::TableDefinition);
  out[kPageMarkOffset] = kPageMark;
  if (f.textIsUnicode) {
    writeU32(out, kJet4DefinitionTagOffset, kJet4DefinitionTag);
    out[kJet4AutoNumberFlagOffset] = 0x01;
  } else {
    out[kDefinitionTagOffset] = 'V';
    out[kDefinitionTagOffset + 1] = 'C';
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
  return out;
}

// Mirrors readColumnBlock(), field by field; the name goes elsewhere.
void TableDefinitionBuilder::appendColumnBlock(Bytes& out, const Column& column) const {
  const Format& f = format_;
  const bool jet4 = f.textIsUnicode;
  const std::size_t at = out.size();
  out.resize(at + f.columnBlockSize, 0);
  out[at] = column.typeCode;
  if (jet4) writeU32(out, at + 1, kJet4DefinitionTag);
  writeU16(out, at + f.columnNumberOffset, column.number);
  writeU16(out, at + f.columnVarIndexOffset, column.varIndex);
  writeU16(out, at + f.columnIdOffset, column.id);
  // These bytes mean different things by type: a complex column's id, a text column's sort order
  // or code page, or precision and scale. Just one meaning may be written, or it would overwrite
  // another.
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
  // Offset 0 means the format has no such byte. Without the test, the type code at the block's
  // start would be overwritten.
  if (f.columnExtFlagsOffset != 0) out[at + f.columnExtFlagsOffset] = column.extFlags;
  writeU16(out, at + f.columnFixedOffsetOffset, column.fixedOffset);
  writeU16(out, at + f.columnLengthOffset, column.length);
}

void TableDefinitionBuilder::appendRealIndexBlock(Bytes& out, const RealIndex& index) const {
  const Format& f = format_;
  const std::size_t at = out.size();
  out.resize(at + f.realIndexBlockSize, 0);
  if (f.textIsUnicode) writeU32(out, at, kJet4RealIndexTag);
  if (index.columns.size() > kIndexColumnSlots)
    throw Error(ErrorKind::InvalidRequest,
                "an index of " + std::to_string(index.columns.size()) + " columns cannot be stored");
  for (std::size_t slot = 0; slot < kIndexColumnSlots; ++slot) {
    const std::size_t column = at + f.realIndexColumnsOffset + kIndexColumnSlotSize * slot;
    if (slot < index.columns.size()) {
      writeU16(out, column, index.columns[slot].columnNumber);
      out[column + kIndexColumnOrderOffset] = index.columns[slot].ascending ? 1 : 0;
    } else {
      // Unused slots need the marker, since the zero left by resize() is a valid column number and
      // would read back as column 0.
      writeU16(out, column, kNoColumn);
    }
  }
  writeRowPointer(out, at + f.realIndexMapOffset, index.ownedMap);
  writeU32(out, at + f.realIndexRootOffset, index.rootPage);
  out[at + f.realIndexFlagsOffset] = index.flags;
}

// The index's realIndex must be below the number of real indexes in the layout, or
// TableDefinition::read() refuses the definition.
void TableDefinitionBuilder::appendLogicalIndexBlock(Bytes& out, const LogicalIndex& index) const {
  const std::size_t at = out.size();
  out.resize(at + format_.logicalIndexBlockSize, 0);
  if (format_.textIsUnicode) writeU32(out, at, kJet4DefinitionTag);
  const std::size_t fields = at + format_.logicalIndexFieldsOffset;
  writeU32(out, fields + kLogicalIndexNumberOffset, index.number);
  writeU32(out, fields + kLogicalIndexRealIndexOffset, index.realIndex);
  out[fields + kLogicalIndexRelatedTableTypeOffset] = index.relatedTableType;
  // A negative value keeps its bits, -1 becoming 0xFFFFFFFF, and the reader casts it back.
  writeU32(out, fields + kLogicalIndexRelatedIndexOffset, static_cast<std::uint32_t>(index.relatedIndex));
  writeU32(out, fields + kLogicalIndexRelatedTableOffset, index.relatedTable);
  out[fields + kLogicalIndexCascadeUpdatesOffset] = index.cascadeUpdates;
  out[fields + kLogicalIndexCascadeDeletesOffset] = index.cascadeDeletes;
  out[fields + kLogicalIndexKindOffset] = index.kind;
}

// Requires at least a page header in the joined bytes, as build() gives. That header is repeated
// on each page, so only the rest is divided, rounding up: with 100 bytes to a page, 200 need 2
// pages and 201 need 3.
std::size_t TableDefinitionBuilder::pagesNeeded(const Bytes& joined) const {
  const std::size_t perPage = definitionPageBodySize(format_.pageSize);
  const std::size_t body = joined.size() - kDefinitionPageHeaderSize;
  return body == 0 ? 1 : (body + perPage - 1) / perPage;
}

std::vector<Bytes> TableDefinitionBuilder::paginate(const Bytes& joined, const std::vector<PageNumber>& chain) const {
  if (chain.size() != pagesNeeded(joined))
    throw Error(ErrorKind::Internal, "a table definition of " + std::to_string(joined.size()) + " bytes given " +
                std::to_string(chain.size()) + " pages");
  const std::size_t perPage = definitionPageBodySize(format_.pageSize);
  std::vector<Bytes> pages;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    Bytes page = definitionPage(joined, joined, i, format_.pageSize);
    // Zero ends the chain; readChain() stops there.
    writeU32(page, kDefinitionNextPageOffset, i + 1 < chain.size() ? chain[i + 1] : 0);
    // Jet 4 keeps there the free space the page has beyond eight bytes.
    const std::size_t used = std::min(perPage, joined.size() - definitionPageBodyStart(i, format_.pageSize));
    // The test also keeps the unsigned subtraction from wrapping. With 108 bytes unused, 100 is
    // stored; with 5 unused, the field keeps what the copied header held.
    if (format_.textIsUnicode && perPage - used >= kDefinitionPageHeaderSize)
      writeU16(page, kDefinitionTagOffset, static_cast<std::uint16_t>(perPage - used - kDefinitionPageHeaderSize));
    pages.push_back(std::move(page));
  }
  return pages;
}

// Only the page header is taken from `head`, its next-page field included, so a caller must link
// the page itself. Requires `index` to be a page that the joined bytes reach; a short last page is
// filled up with zeros.
Bytes definitionPage(ByteView head, ByteView joined, std::size_t index, std::uint32_t pageSize) {
  const std::size_t from = definitionPageBodyStart(index, pageSize);
  const std::size_t to = std::min(joined.size(), from + definitionPageBodySize(pageSize));
  Bytes page(pageSize, 0);
  std::copy(head.begin(), head.begin() + kDefinitionPageHeaderSize, page.begin());
  std::copy(joined.begin() + static_cast<std::ptrdiff_t>(from), joined.begin() + static_cast<std::ptrdiff_t>(to),
            page.begin() + kDefinitionPageHeaderSize);
  return page;
}

}  // namespace morvane::jet
