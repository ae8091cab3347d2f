#include "compaction_plan.h"

#include <algorithm>
#include <cctype>

#include "data_page_builder.h"
#include "index_tree.h"
#include "page_ownership.h"

namespace morvane::jet {

namespace {

constexpr std::size_t kBitmapPageHeader = 4;
constexpr std::uint8_t kInlineMap = 0;
constexpr std::uint8_t kReferenceMap = 1;

// Columns that hold the ids of catalog objects, a table's id being the page
// of its definition. Access keeps them in these system tables (the
// navigation pane's exist once Access 2007 or later has opened a Jet 4 file;
// MSysComplexColumns, in ACE files, ties each complex column to its table,
// its hidden flat table and its type's template table).
struct ObjectIdColumn {
  const char* table;
  const char* column;
};
constexpr ObjectIdColumn kObjectIdColumns[] = {
    {"MSysObjects", "Id"},
    {"MSysACEs", "ObjectId"},
    {"MSysNavPaneObjectIDs", "Id"},
    {"MSysNavPaneGroupToObjects", "ObjectID"},
    {"MSysNavPaneGroups", "ObjectID"},
    {"MSysComplexColumns", "ConceptualTableID"},
    {"MSysComplexColumns", "FlatTableID"},
    {"MSysComplexColumns", "ComplexTypeObjectID"},
};

bool sameName(const std::string& a, const char* b) {
  const std::string_view other(b);
  return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Index keys store a long as a flag byte (0x7F ascending, 0x80 descending),
// then the value big-endian with its sign bit flipped, every byte inverted
// when descending. A null is the flag byte alone (0x00, or 0xFF descending).
constexpr std::uint8_t kAscendingFlag = 0x7F;
constexpr std::uint8_t kDescendingFlag = 0x80;

// Numbers and dates keep their stored size in a key; what other types
// become is not of fixed size.
std::optional<std::size_t> keySizeOf(ColumnType type) {
  if (type == ColumnType::Boolean || type == ColumnType::Guid || type == ColumnType::Numeric) return std::nullopt;
  return fixedSizeOf(type);
}

}  // namespace

PageNumber CompactionPlan::newNumber(PageNumber source, const char* what) const {
  if (!keeps(source))
    throw Error(std::string(what) + " points at page " + std::to_string(source) + ", which no object owns");
  return newNumbers_[source];
}

PageNumber CompactionPlan::rank(PageNumber source) const {
  for (PageNumber page = source; page < newNumbers_.size(); ++page)
    if (newNumbers_[page] != kDropped) return newNumbers_[page];
  return newPageCount_;
}

RowPointer CompactionPlan::newRow(RowPointer source) const {
  auto found = std::lower_bound(rowMoves_.begin(), rowMoves_.end(), std::make_pair(source, RowPointer{}));
  if (found != rowMoves_.end() && found->first == source)
    return RowPointer{newNumber(found->second.page, "a row"), found->second.row};
  if (packedPages_.at(source.page))
    throw Error("row " + std::to_string(source.row) + " of page " + std::to_string(source.page) + " is no live row");
  return RowPointer{newNumber(source.page, "a row"), source.row};
}

const std::vector<PageNumber>* CompactionPlan::packedPages(PageNumber table) const {
  auto found = packedTables_.find(table);
  return found == packedTables_.end() ? nullptr : &found->second;
}

std::int32_t CompactionPlan::newObjectId(std::int32_t id) const {
  auto found = objectIds_.find(id);
  return found == objectIds_.end() ? id : found->second;
}

const std::vector<std::size_t>& CompactionPlan::objectIdColumns(PageNumber table) const {
  static const std::vector<std::size_t> none;
  auto found = objectIdColumns_.find(table);
  return found == objectIdColumns_.end() ? none : found->second;
}

void CompactionPlan::rewriteKey(const TableDefinition& definition, std::size_t realIndex, Bytes& key) const {
  const auto& idColumns = objectIdColumns(definition.page());
  if (idColumns.empty()) return;
  const auto& columns = definition.columns();
  const auto& indexColumns = definition.realIndexes().at(realIndex).columns;
  // Only the columns up to the last id column matter; their keys must have
  // a known size to find where the next one starts.
  std::size_t lastIdSlot = indexColumns.size();
  for (std::size_t slot = 0; slot < indexColumns.size(); ++slot)
    for (std::size_t column : idColumns)
      if (columns[column].number == indexColumns[slot].columnNumber) lastIdSlot = slot;
  if (lastIdSlot == indexColumns.size()) return;

  std::size_t at = 0;
  for (std::size_t slot = 0; slot <= lastIdSlot && at < key.size(); ++slot) {
    auto column = std::find_if(columns.begin(), columns.end(),
                               [&](const Column& c) { return c.number == indexColumns[slot].columnNumber; });
    if (column == columns.end()) throw Error("an index names a column the table does not have");
    const std::uint8_t flag = key[at];
    if (flag != kAscendingFlag && flag != kDescendingFlag) {  // a null
      ++at;
      continue;
    }
    const auto size = keySizeOf(column->type());
    if (!size) throw Error("cannot map the object ids inside an index key after a column of type " +
                           columnTypeName(column->typeCode));
    const bool isId = std::any_of(idColumns.begin(), idColumns.end(),
                                  [&](std::size_t c) { return &columns[c] == &*column; });
    if (isId) {
      requireRange(key, at + 1, 4, "index key object id");
      const std::uint8_t invert = flag == kDescendingFlag ? 0xFF : 0x00;
      std::uint32_t stored = 0;
      for (int i = 0; i < 4; ++i) stored = (stored << 8) | static_cast<std::uint8_t>(key[at + 1 + i] ^ invert);
      const auto id = static_cast<std::int32_t>(stored ^ 0x80000000u);
      const auto mapped = static_cast<std::uint32_t>(newObjectId(id)) ^ 0x80000000u;
      for (int i = 0; i < 4; ++i) key[at + 1 + i] = static_cast<std::uint8_t>((mapped >> (24 - 8 * i)) ^ invert);
    }
    at += 1 + *size;
  }
}

const Bytes* CompactionPlan::newMapRow(RowPointer where) const {
  auto found = mapRows_.find(where);
  return found == mapRows_.end() ? nullptr : &found->second;
}

const Bytes* CompactionPlan::newBitmapPage(PageNumber source) const {
  auto found = bitmapPages_.find(source);
  return found == bitmapPages_.end() ? nullptr : &found->second;
}

std::optional<CompactionPlan::IndexPageOwner> CompactionPlan::indexPageOwner(PageNumber source) const {
  auto found = indexPages_.find(source);
  if (found == indexPages_.end()) return std::nullopt;
  return found->second;
}

// A usage map of the copy marks the copies of the kept pages its source
// marks, in the row the source had, of the same length and kind. The global
// free map (page 1, row 0) instead marks every page past the copy's end, as
// Access writes it.
void CompactionPlan::planMap(Database& source, RowPointer where, bool isGlobalFreeMap) {
  if (where.page == 0 || mapRows_.contains(where)) return;
  const Format& format = source.format();
  const UsageMap map = UsageMap::read(source.file(), format, where);
  std::vector<PageNumber> marked;
  for (PageNumber page : map.pages())
    if (keeps(page)) marked.push_back(newNumbers_[page]);
  auto isMarked = [&](std::uint64_t page) {
    return isGlobalFreeMap ? page >= newPageCount_ : std::binary_search(marked.begin(), marked.end(), page);
  };
  auto fillBits = [&](std::span<std::uint8_t> bitmap, std::uint64_t firstPage) {
    std::fill(bitmap.begin(), bitmap.end(), 0);
    for (std::size_t bit = 0; bit < bitmap.size() * 8; ++bit)
      if (isMarked(firstPage + bit)) bitmap[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
  };

  Bytes row = map.raw();
  if (row[0] == kInlineMap) {
    requireRange(row, 1, 4, "usage map start page");
    const PageNumber first = rank(readU32(row, 1, "usage map start page"));
    for (int i = 0; i < 4; ++i) row[1 + i] = static_cast<std::uint8_t>(first >> (8 * i));
    fillBits(std::span(row).subspan(5), first);
    const std::uint64_t covered = std::uint64_t{first} + (row.size() - 5) * 8;
    if (!isGlobalFreeMap && !marked.empty() && marked.back() >= covered)
      throw Error("the usage map at page " + std::to_string(where.page) + " cannot hold its pages");
  } else if (row[0] == kReferenceMap) {
    const std::uint64_t pagesPerBitmap = (std::uint64_t{format.pageSize} - kBitmapPageHeader) * 8;
    const std::size_t slots = (row.size() - 1) / 4;
    for (std::size_t slot = 0; slot < slots; ++slot) {
      const PageNumber bitmapPage = readU32(row, 1 + 4 * slot, "usage map page");
      const std::uint64_t firstPage = slot * pagesPerBitmap;
      const bool needed = isGlobalFreeMap ? firstPage < newPageCount_
                                          : std::any_of(marked.begin(), marked.end(), [&](PageNumber page) {
                                              return page >= firstPage && page < firstPage + pagesPerBitmap;
                                            });
      if (bitmapPage == 0) {
        if (needed)
          throw Error("the usage map at page " + std::to_string(where.page) + " has no bitmap page for pages from " +
                      std::to_string(firstPage));
        continue;
      }
      const PageNumber moved = newNumber(bitmapPage, "a usage map");
      for (int i = 0; i < 4; ++i) row[1 + 4 * slot + i] = static_cast<std::uint8_t>(moved >> (8 * i));
      Bytes content = *source.file().page(bitmapPage);
      fillBits(std::span(content).subspan(kBitmapPageHeader), firstPage);
      bitmapPages_[bitmapPage] = std::move(content);
    }
  }
  mapRows_[where] = std::move(row);
}

CompactionPlan CompactionPlan::build(Database& source) {
  PageFile& file = source.file();
  const Format& format = source.format();
  std::optional<std::string> firstProblem;
  PageOwnership ownership =
      PageOwnership::build(source, [&](PageNumber page, const std::string& object, const std::string& message) {
        if (!firstProblem) firstProblem = "page " + std::to_string(page) + ": " + object + ": " + message;
      });
  if (firstProblem) throw Error("the source database is damaged (" + *firstProblem + ")");

  CompactionPlan plan;
  plan.newNumbers_.assign(file.pageCount(), kDropped);
  plan.tableDataPages_.assign(file.pageCount(), false);
  plan.packedPages_.assign(file.pageCount(), false);
  std::vector<bool> kept(file.pageCount(), false);
  for (PageNumber page = 0; page < file.pageCount(); ++page) {
    const auto kind = ownership.owner(page).kind;
    kept[page] = kind != PageOwnership::Kind::None;
    plan.tableDataPages_[page] = kind == PageOwnership::Kind::Data;
  }

  // Each table's live rows are packed into as few pages as hold them, in row
  // order, taking the places of the table's first data pages. Long values
  // stored in chains are noted here too: their rows carry pointers that only
  // the row referring to them reveals.
  for (const CatalogEntry* table : source.tables(true)) {
    const TableDefinition& definition = source.definition(*table);
    LongValueReader longValues(file, format);
    auto cursor = source.rows(definition);
    std::vector<PageNumber> dataPages;
    for (PageNumber page : cursor->ownedPages().pages())
      if (plan.tableDataPages_[page] && DataPage(format, file.page(page)).owner() == definition.page())
        dataPages.push_back(page);

    struct Packed {
      RowPointer source;
      std::size_t page;
      std::uint8_t row;
    };
    std::vector<Packed> packed;
    std::vector<RowPointer> forwardTargets;
    DataPageBuilder builder(format);
    std::size_t pageIndex = 0;
    while (cursor->next()) {
      if (!builder.fits(cursor->bytes().size())) {
        builder = DataPageBuilder(format);
        ++pageIndex;
      }
      packed.push_back(Packed{cursor->position(), pageIndex, builder.add(cursor->bytes())});
      if (cursor->storedAt() != cursor->position()) forwardTargets.push_back(cursor->storedAt());
      const std::vector<RowField> fields = cursor->fields();
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!definition.columns()[i].isLongValue() || !fields[i].present || fields[i].isNull) continue;
        if (readLongValueField(fields[i].bytes).kind != LongValueKind::Chained) continue;
        std::vector<RowPointer> visited;
        longValues.read(fields[i].bytes, &visited);
        plan.chainedRows_.insert(visited.begin(), visited.end());
      }
    }

    // A table with forwarded rows keeps its pages as they are: packed, its
    // rows would change order for readers that list a forwarded row where
    // it is stored, and the order of equal keys in its indexes with them.
    const std::size_t pagesNeeded = packed.empty() ? std::min<std::size_t>(1, dataPages.size()) : pageIndex + 1;
    if (forwardTargets.empty() && pagesNeeded <= dataPages.size()) {
      for (const Packed& row : packed) plan.rowMoves_.emplace_back(row.source, RowPointer{dataPages[row.page], row.row});
      for (std::size_t i = pagesNeeded; i < dataPages.size(); ++i) {
        kept[dataPages[i]] = false;
        plan.tableDataPages_[dataPages[i]] = false;
      }
      dataPages.resize(pagesNeeded);
      for (PageNumber page : dataPages) plan.packedPages_[page] = true;
      plan.packedTables_[definition.page()] = std::move(dataPages);
    } else {
      for (RowPointer target : forwardTargets) {
        plan.forwardTargets_.insert(target);
        kept[target.page] = true;
        plan.tableDataPages_[target.page] = true;
      }
    }
  }
  std::sort(plan.rowMoves_.begin(), plan.rowMoves_.end());

  for (PageNumber page = 0; page < file.pageCount(); ++page)
    if (kept[page]) plan.newNumbers_[page] = plan.newPageCount_++;

  for (const CatalogEntry* table : source.tables(true)) {
    plan.objectIds_[table->id] =
        static_cast<std::int32_t>((static_cast<std::uint32_t>(table->id) & 0xFF000000u) |
                                  plan.newNumber(table->definitionPage(), "the catalog"));
  }

  if (file.pageCount() > kGlobalUsageMapPage) {
    DataPage globalMaps(format, file.page(kGlobalUsageMapPage));
    for (std::uint8_t row = 0; row < 2 && row < globalMaps.rowCount(); ++row)
      plan.planMap(source, RowPointer{kGlobalUsageMapPage, row}, row == 0);
  }
  for (const CatalogEntry* table : source.tables(true)) {
    const TableDefinition& definition = source.definition(*table);
    plan.planMap(source, definition.ownedMap(), false);
    plan.planMap(source, definition.freeMap(), false);
    for (std::size_t i = 0; i < definition.realIndexes().size(); ++i) {
      const RealIndex& index = definition.realIndexes()[i];
      plan.planMap(source, index.ownedMap, false);
      const IndexTree tree = IndexTree::read(file, format, index.rootPage);
      for (PageNumber page : tree.pages()) plan.indexPages_[page] = IndexPageOwner{definition.page(), i};
    }
    for (const LongValueMaps& maps : definition.longValueMaps()) {
      plan.planMap(source, maps.owned, false);
      plan.planMap(source, maps.free, false);
    }
    for (const ObjectIdColumn& idColumn : kObjectIdColumns) {
      if (!sameName(table->name, idColumn.table)) continue;
      for (std::size_t i = 0; i < definition.columns().size(); ++i)
        if (sameName(definition.columns()[i].name, idColumn.column) &&
            definition.columns()[i].type() == ColumnType::Long)
          plan.objectIdColumns_[definition.page()].push_back(i);
    }
  }
  return plan;
}

}  // namespace morvane::jet
