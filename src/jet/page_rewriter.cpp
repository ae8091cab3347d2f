/*
 * Produces the copy's pages by patching the references inside the source's bytes with numbers from
 * the plan. Pages copied one for one go through rewritePage, which picks a routine by page type;
 * packed tables are refilled row by row in rewriteTableData, and definitions are patched as one
 * joined buffer in rewriteDefinition. Rows on both routes pass through rewriteTableRow. Apart from
 * index entries, which are written out anew, patches keep the length of what they replace, so
 * positions read from the source page hold for the copy. Calls share only the table map built in
 * the constructor.
 */
#include "page_rewriter.h"

#include <algorithm>

#include "data_page_builder.h"
#include "index_page_writer.h"

namespace morvane::jet {

namespace {

constexpr std::size_t kOwnerOffset = 4;
constexpr std::size_t kDefinitionNextOffset = 4;
// Continuation pages of a definition start with this header, which the joined raw bytes leave out.
constexpr std::size_t kDefinitionPageHeader = 8;
// Rows and definitions store a row pointer as the row number, then a little-endian 24-bit page;
// index entries store a big-endian page, then the row number.
constexpr std::size_t kRowPointerSize = 4;
constexpr std::size_t kLongValueFieldSize = 12;
constexpr std::size_t kLongValuePointerOffset = 4;
// A logical index names the related table of a foreign key here, after its
// structure tag (Jet 4).
constexpr std::size_t kRelatedTableOffset = 13;

// Little-endian, low 24 bits: 0x012345 is stored as 45 23 01.
void writeU24(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 3; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void writeU32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

PageRewriter::PageRewriter(Database& source, const CompactionPlan& plan) : source_(source), plan_(plan) {
  for (const CatalogEntry* table : source.tables(true)) tables_[table->definitionPage()] = table;
}

const TableDefinition& PageRewriter::definitionOn(PageNumber page, const char* what) {
  auto found = tables_.find(page);
  if (found == tables_.end()) throw Error(std::string(what) + " names page " + std::to_string(page) + ", which holds no table");
  return source_.definition(*found->second);
}

// Changes the page and keeps the row number in the first byte, since pages rewritten in place keep
// their row slots. Page 0 means no pointer and stays 0. If page 16 becomes 9, 02 10 00 00 turns
// into 02 09 00 00.
void PageRewriter::mapRowPointer(std::span<std::uint8_t> bytes, std::size_t at, const char* what) {
  const PageNumber page = readU24(bytes, at + 1, what);
  if (page != 0) writeU24(bytes, at + 1, plan_.newNumber(page, what));
}

void PageRewriter::mapPageNumber(std::span<std::uint8_t> bytes, std::size_t at, const char* what) {
  const PageNumber page = readU32(bytes, at, what);
  if (page != 0) writeU32(bytes, at, plan_.newNumber(page, what));
}

Bytes PageRewriter::rewritePage(PageNumber number) {
  Bytes page = *source_.file().page(number);
  if (number == 0) return page;
  // Taken before the switch because the plan hands over the finished page, with no reference left
  // to map.
  if (const Bytes* bitmap = plan_.newBitmapPage(number)) return *bitmap;
  switch (static_cast<PageType>(page[0])) {
    case PageType::Data:
      if (DataPage(source_.format(), source_.file().page(number)).isLongValuePage())
        rewriteLongValuePage(number, page);
      else
        rewriteDataPage(number, page);
      break;
    case PageType::IndexNode:
    case PageType::IndexLeaf:
      rewriteIndexPage(number, page);
      break;
    default:
      throw Error("page " + std::to_string(number) + " has type " + std::to_string(page[0]) +
                  ", which a compaction does not copy");
  }
  return page;
}

void PageRewriter::rewriteDataPage(PageNumber number, Bytes& page) {
  const DataPage data(source_.format(), source_.file().page(number));
  const bool holdsRows = plan_.isTableDataPage(number);
  // A page that holds only usage maps may name no table, so the definition is looked up just for
  // pages with table rows.
  const TableDefinition* definition = holdsRows ? &definitionOn(data.owner(), "a data page") : nullptr;
  // Pages that hold usage maps name some object too, or nothing; keep what
  // they name when the copy has it.
  if (plan_.keeps(data.owner())) mapPageNumber(page, kOwnerOffset, "a data page");

  for (unsigned row = 0; row < data.rowCount(); ++row) {
    const RowPointer at{number, static_cast<std::uint8_t>(row)};
    const RowSlot slot = data.slot(row);
    // The slot is read from the source page, but the span lies in the copy's page, so the patches
    // land there.
    std::span<std::uint8_t> bytes = std::span(page).subspan(slot.start, slot.end - slot.start);
    if (const Bytes* map = plan_.newMapRow(at)) {
      // The slot bounds are not rewritten, so a new map has to fill exactly the old row's bytes.
      if (map->size() != bytes.size()) throw Error("a usage map changed size");
      std::copy(map->begin(), map->end(), bytes.begin());
      continue;
    }
    if (!holdsRows) continue;
    // A forwarded slot holds a row pointer in place of a row. A live one has to be mapped; a
    // deleted one is left alone when it is too short for a pointer or its page is dropped.
    if (slot.forwarded) {
      // A stub left deleted by a later move may point at a page the copy
      // drops; no reader follows it.
      if (!slot.deleted || (bytes.size() >= kRowPointerSize && plan_.keeps(readU24(bytes, 1, "forwarded row pointer"))))
        mapRowPointer(bytes, 0, "a forwarded row");
    } else if (!slot.deleted || plan_.isForwardTarget(at)) {
      // A row marked deleted still counts when a forwarding stub leads to it. Other deleted rows
      // keep their old bytes.
      rewriteTableRow(*definition, bytes);
    }
  }
}

void PageRewriter::rewriteTableRow(const TableDefinition& definition, std::span<std::uint8_t> row) {
  LongValueReader longValues(source_.file(), source_.format());
  const RowReader reader(source_.format(), definition, source_.header().codePage(), longValues);
  const std::vector<RowField> fields = reader.split(row);
  const auto& idColumns = plan_.objectIdColumns(definition.page());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const RowField& field = fields[i];
    if (!field.present || field.isNull || field.bytes.empty()) continue;
    // The split fields are views into the row, so the distance between the two pointers is the
    // field's offset there.
    const std::size_t at = static_cast<std::size_t>(field.bytes.data() - row.data());
    if (definition.columns()[i].isLongValue()) {
      // An inline value carries its data in the row and has no pointer. For the other kinds the
      // pointer follows the first four bytes of the field.
      if (field.bytes.size() >= kLongValueFieldSize && readLongValueField(field.bytes).kind != LongValueKind::Inline)
        mapRowPointer(row, at + kLongValuePointerOffset, "a long value");
    } else if (std::find(idColumns.begin(), idColumns.end(), i) != idColumns.end()) {
      // Object ids have their own mapping in the plan, apart from the one for page numbers.
      const auto id = static_cast<std::int32_t>(readU32(row, at, "object id"));
      writeU32(row, at, static_cast<std::uint32_t>(plan_.newObjectId(id)));
    }
  }
}

void PageRewriter::rewriteLongValuePage(PageNumber number, Bytes& page) {
  const DataPage data(source_.format(), source_.file().page(number));
  for (unsigned row = 0; row < data.rowCount(); ++row) {
    // Only a chained row starts with a pointer to the next piece. Other rows start with data,
    // which mapping would corrupt.
    if (!plan_.isChainedLongValueRow(RowPointer{number, static_cast<std::uint8_t>(row)})) continue;
    const RowSlot slot = data.slot(row);
    mapRowPointer(std::span(page).subspan(slot.start, slot.end - slot.start), 0, "a long-value chain");
  }
}

void PageRewriter::rewriteIndexPage(PageNumber number, Bytes& page) {
  const Format& format = source_.format();
  // The plan tells which table and real index the page serves; rewriteKey needs both to find the
  // ids inside a key.
  const auto owner = plan_.indexPageOwner(number);
  if (!owner) throw Error("index page " + std::to_string(number) + " belongs to no index");
  const TableDefinition* definition = &definitionOn(owner->table, "an index page");

  const bool isNode = page[0] == static_cast<std::uint8_t>(PageType::IndexNode);
  std::vector<IndexPageEntry> entries = readIndexPage(format, page);
  for (IndexPageEntry& entry : entries) {
    Bytes& bytes = entry.bytes;
    // An entry is its key followed by a four-byte row pointer; a node's child is held apart in
    // entry.child.
    const std::size_t keyLength = bytes.size() - kRowPointerSize;
    Bytes key(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keyLength));
    plan_.rewriteKey(*definition, owner->realIndex, key);
    // The key goes back over its old bytes, so rewriteKey has to keep its length for the row
    // pointer to stay in place.
    std::copy(key.begin(), key.end(), bytes.begin());
    const RowPointer row{readU24BigEndian(bytes, keyLength, "index row pointer"), bytes[keyLength + 3]};
    // Packing can change a row's number as well as its page, so both come from the plan. Page
    // 0x0102, row 5 is stored as 00 01 02 05.
    const RowPointer moved = plan_.newRow(row);
    for (int i = 0; i < 3; ++i) bytes[keyLength + i] = static_cast<std::uint8_t>(moved.page >> (16 - 8 * i));
    bytes[keyLength + 3] = moved.row;
    if (isNode) entry.child = plan_.newNumber(entry.child, "an index node");
  }
  mapPageNumber(page, kOwnerOffset, "an index page");
  // A page at either end of its level has 0 for the missing neighbour, which mapPageNumber leaves
  // as 0.
  mapPageNumber(page, format.indexPrevPageOffset, "an index page");
  mapPageNumber(page, format.indexNextPageOffset, "an index page");
  mapPageNumber(page, format.indexTailPageOffset, "an index page");
  // Mapped numbers can end a prefix the entries shared sooner; the writer
  // then shortens it.
  try {
    writeIndexPageEntries(format, page, entries);
  } catch (const Error& error) {
    throw Error("index page " + std::to_string(number) + ": " + error.what());
  }
}

void PageRewriter::rewriteTableData(const TableDefinition& definition, const PageSink& emit) {
  const std::vector<PageNumber>* pages = plan_.packedPages(definition.page());
  if (!pages) return;
  const Format& format = source_.format();
  const PageNumber owner = plan_.newNumber(definition.page(), "a data page");
  std::size_t index = 0;
  DataPageBuilder builder(format);
  // The builder being filled belongs to the planned page at `index`. If rows A and B fit and C
  // does not, A and B go out as page 0 of the plan, C starts page 1, and the closing loop emits
  // that.
  auto flush = [&] {
    if (index >= pages->size()) throw Error("table packing differs from its plan");
    emit(plan_.newNumber((*pages)[index], "a data page"), builder.finish(*source_.file().page((*pages)[index]), owner));
    builder = DataPageBuilder(format);
    ++index;
  };
  // The plan has already given index entries their new row positions, so rows must be packed here
  // just as it packed them. Rewriting a row keeps its size and so does not shift a page break.
  auto cursor = source_.rows(definition);
  while (cursor->next()) {
    Bytes row(cursor->bytes().begin(), cursor->bytes().end());
    rewriteTableRow(definition, row);
    if (!builder.fits(row.size())) flush();
    builder.add(row);
  }
  while (index < pages->size()) flush();
}

std::vector<std::pair<PageNumber, Bytes>> PageRewriter::rewriteDefinition(const TableDefinition& definition) {
  const Format& format = source_.format();
  // Offsets in a definition count through the joined bytes of its chain, so a field that straddles
  // two pages is patched whole before the bytes are split again.
  Bytes raw = definition.raw();
  mapRowPointer(raw, format.tdefOwnedMapOffset, "a table definition");
  mapRowPointer(raw, format.tdefFreeMapOffset, "a table definition");
  for (const RealIndex& index : definition.realIndexes()) {
    mapRowPointer(raw, index.definitionOffset + format.realIndexMapOffset, "an index definition");
    mapPageNumber(raw, index.definitionOffset + format.realIndexRootOffset, "an index definition");
  }
  for (const LogicalIndex& index : definition.logicalIndexes()) {
    // The related table of a foreign key; a table since dropped keeps its
    // stale number, as it had in the source.
    const std::size_t at = index.definitionOffset + format.logicalIndexFieldsOffset + kRelatedTableOffset;
    if (plan_.keeps(readU32(raw, at, "related table"))) mapPageNumber(raw, at, "an index definition");
  }
  for (const LongValueMaps& maps : definition.longValueMaps()) {
    // Each column's entry holds two map pointers of four bytes, at 2 and at 6.
    mapRowPointer(raw, maps.definitionOffset + 2, "a long-value column");
    mapRowPointer(raw, maps.definitionOffset + 6, "a long-value column");
  }

  const std::size_t pageSize = format.pageSize;
  const auto& chain = definition.chain();
  std::vector<std::pair<PageNumber, Bytes>> pages;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    Bytes page;
    if (i == 0) {
      page.assign(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(pageSize));
    } else {
      PageRef stored = source_.file().page(chain[i]);
      page.assign(stored->begin(), stored->begin() + kDefinitionPageHeader);
      // The first page takes a full page of raw bytes and later ones eight fewer: with 4096-byte
      // pages the second starts at 4096 and the third at 8184.
      const std::size_t from = pageSize + (i - 1) * (pageSize - kDefinitionPageHeader);
      page.insert(page.end(), raw.begin() + static_cast<std::ptrdiff_t>(from),
                  raw.begin() + static_cast<std::ptrdiff_t>(from + pageSize - kDefinitionPageHeader));
    }
    // The link is rewritten on each page, and 0 ends the chain.
    const PageNumber next = i + 1 < chain.size() ? plan_.newNumber(chain[i + 1], "a table definition") : 0;
    writeU32(page, kDefinitionNextOffset, next);
    pages.emplace_back(plan_.newNumber(chain[i], "the catalog"), std::move(page));
  }
  return pages;
}

}  // namespace morvane::jet
