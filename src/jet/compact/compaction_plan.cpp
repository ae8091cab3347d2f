#include "compact/compaction_plan.h"

#include <algorithm>
#include <cctype>

#include "read/forwarded_row.h"
#include "storage/data_page_builder.h"
#include "storage/index_key_format.h"
#include "storage/index_tree.h"
#include "jet/page_ownership.h"
#include "jet/row_cursor.h"
#include "storage/usage_map.h"

namespace morvane::jet {

namespace {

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
    {kCatalogName, "Id"},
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

// True when the usage map at `where` can be read: its row and, for a
// reference map, its bitmap pages.
bool isReadableMap(PageFile& file, const Format& format, RowPointer where) {
  try {
    (void)UsageMap::read(file, format, where);
    return true;
  } catch (const Error&) {
    return false;
  }
}

// The length of a relocated map row: a type byte, the first page and a
// bitmap of 64 bytes inline, or as a reference map 17 bitmap pages.
constexpr std::size_t kRelocatedMapSize = 69;

}  // namespace

std::size_t CompactionPlan::relocatedMapSize() const { return kRelocatedMapSize; }

RowPointer CompactionPlan::newMapRow(RowPointer source) const {
  if (auto found = relocatedMaps_.find(source); found != relocatedMaps_.end()) return found->second;
  return RowPointer{newNumber(source.page, "a usage map"), source.row};
}

PageNumber CompactionPlan::newNumber(PageNumber source, const char* what) const {
  auto found = newNumbers_.find(source);
  if (found == newNumbers_.end())
    throw Error(ErrorKind::Corrupt,
                std::string(what) + " points at page " + std::to_string(source) + ", which no object owns");
  return found->second;
}

void CompactionPlan::keep(PageNumber source) {
  if (source == 0 && !newNumbers_.empty()) return;  // a map pointer of page 0: no map
  if (newNumbers_.emplace(source, plannedPageCount_).second) {
    keptPages_.push_back(source);
    ++plannedPageCount_;
  }
}

RowPointer CompactionPlan::newRow(RowPointer source) const {
  const std::uint32_t key = packRowPointer(source);
  auto found = std::lower_bound(rowMoves_.begin(), rowMoves_.end(), key,
                                [](const auto& move, std::uint32_t row) { return move.first < row; });
  if (found != rowMoves_.end() && found->first == key) return unpackRowPointer(found->second);
  throw Error(ErrorKind::Corrupt,
              "row " + std::to_string(source.row) + " of page " + std::to_string(source.page) + " is no live row");
}

const std::vector<RowPointer>& CompactionPlan::rowsInCopyOrder(PageNumber table) const {
  auto found = copyOrder_.find(table);
  if (found == copyOrder_.end()) throw Error(ErrorKind::Internal, "page " + std::to_string(table) + " holds no table");
  return found->second;
}

const CompactionPlan::DataPages& CompactionPlan::dataPages(PageNumber table) const {
  auto found = dataPages_.find(table);
  if (found == dataPages_.end()) throw Error(ErrorKind::Internal, "page " + std::to_string(table) + " holds no table");
  return found->second;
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
    if (column == columns.end()) throw Error(ErrorKind::Corrupt, "an index names a column the table does not have");
    const std::uint8_t flag = key[at];
    if (!opensKeyValue(flag)) {  // a null
      ++at;
      continue;
    }
    const auto size = keyValueSizeOf(column->type());
    if (!size) throw Error(ErrorKind::Unsupported, "cannot map the object ids inside an index key after a column of type " +
                           columnTypeName(column->typeCode));
    const bool isId = std::any_of(idColumns.begin(), idColumns.end(),
                                  [&](std::size_t c) { return &columns[c] == &*column; });
    if (isId) {
      requireRange(key, at + 1, 4, "index key object id");
      const std::span<std::uint8_t> id = std::span(key).subspan(at + 1, 4);
      const bool ascending = flag == kKeyAscendingStart;
      putKeyInteger(id, newObjectId(static_cast<std::int32_t>(keyInteger(id, ascending))), ascending);
    }
    at += 1 + *size;
  }
}

Bytes CompactionPlan::rowBytes(Database& source, const TableDefinition& definition, RowPointer listed) const {
  if (salvage_) {
    const auto& changed = salvage_->table(definition.page()).changedRows;
    if (auto found = changed.find(listed); found != changed.end()) return found->second;
  }
  auto [storedAt, page] = followForwards(source.file(), source.format(), listed);
  const ByteView stored = page->bytes(page->slot(storedAt.row));
  return Bytes(stored.begin(), stored.end());
}

std::vector<IndexEntry> CompactionPlan::sourceEntries(Database& source, const TableDefinition& definition,
                                                      std::size_t realIndex) const {
  std::vector<IndexEntry> entries;
  forEachSourceEntry(source, definition, realIndex,
                     [&](const IndexEntryView& entry) { entries.push_back(IndexEntry::copyOf(entry)); });
  return entries;
}

void CompactionPlan::forEachSourceEntry(Database& source, const TableDefinition& definition, std::size_t realIndex,
                                        const IndexEntrySink& visit) const {
  if (salvage_) {
    const auto& rebuilt = salvage_->table(definition.page()).entriesFromRows;
    if (!rebuilt.empty()) {
      for (const IndexEntry& entry : rebuilt.at(realIndex)) visit(entry);
      return;
    }
  }
  IndexTree::walk(source.file(), source.format(), definition.realIndexes().at(realIndex).rootPage, visit);
}

// A row as the plan lists it for packing: row pointers packed.
struct CompactionPlan::ListedRow {
  std::uint32_t storedAt;
  std::uint32_t position;
  std::uint32_t size;
};

CompactionPlan CompactionPlan::build(Database& source, const DatabaseSalvage* salvage,
                                     const PageOwnership* sourceOwnership) {
  std::optional<PageOwnership> walked;
  const PageOwnership& ownership = sourceOwnership ? *sourceOwnership : walked.emplace(PageOwnership::build(source));
  if (ownership.firstProblem() && !salvage)
    throw Error(ErrorKind::Corrupt, "the source database is damaged (" + *ownership.firstProblem() + ")");

  CompactionPlan plan;
  plan.salvage_ = salvage;
  plan.keep(0);
  if (source.file().pageCount() > kGlobalUsageMapPage) plan.keep(kGlobalUsageMapPage);
  plan.keepDefinitions(source);
  plan.keepMaps(source);
  plan.placeRows(source, ownership);
  plan.mapObjectIds(source);
  return plan;
}

void CompactionPlan::keepDefinitions(Database& source) {
  PageFile& file = source.file();
  const Format& format = source.format();
  // Tables in the order of their definitions, which the copy keeps: the
  // catalog's own order can change with its rows' places. The catalog's
  // definition, the lowest, stays at kCatalogPage, where readers look for it.
  tables_ = source.tables(true);
  if (salvage_)
    std::erase_if(tables_, [&](const CatalogEntry* table) { return !salvage_->holds(table->definitionPage()); });
  std::stable_sort(tables_.begin(), tables_.end(), [](const CatalogEntry* a, const CatalogEntry* b) {
    return a->definitionPage() < b->definitionPage();
  });
  for (const CatalogEntry* table : tables_)
    for (PageNumber page : source.definition(*table).chain()) keep(page);
  if (holdsPageOneMaps(file, format)) {
    for (RowPointer where : pageOneMapRows(file, format)) {
      const UsageMap map = UsageMap::read(file, format, where);
      for (PageNumber bitmap : map.bitmapPages()) keep(bitmap);
    }
  }
}

void CompactionPlan::keepMaps(Database& source) {
  PageFile& file = source.file();
  const Format& format = source.format();
  std::vector<RowPointer> unreadableMaps;
  auto keepMap = [&](RowPointer where) {
    if (where.page == 0) return;  // no map
    if (salvage_ && !isReadableMap(file, format, where)) {
      if (std::find(unreadableMaps.begin(), unreadableMaps.end(), where) == unreadableMaps.end())
        unreadableMaps.push_back(where);
      return;
    }
    keep(where.page);
  };
  for (const CatalogEntry* table : tables_) {
    const TableDefinition& definition = source.definition(*table);
    keepMap(definition.ownedMap());
    keepMap(definition.freeMap());
    for (const RealIndex& index : definition.realIndexes()) keepMap(index.ownedMap);
    for (const LongValueMaps& maps : definition.longValueMaps()) {
      keepMap(maps.owned);
      keepMap(maps.free);
    }
  }
  if (unreadableMaps.empty()) return;
  DataPageBuilder builder(format);
  PageNumber page = plannedPageCount_++;
  for (RowPointer map : unreadableMaps) {
    if (!builder.fits(kRelocatedMapSize)) {
      builder = DataPageBuilder(format);
      page = plannedPageCount_++;
    }
    relocatedMaps_[map] = RowPointer{page, builder.add(Bytes(kRelocatedMapSize))};
  }
}

void CompactionPlan::placeRows(Database& source, const PageOwnership& ownership) {
  // The lists are sized first, sparing the peak of growing them by copying:
  // from the rows the ownership walk or the salvage found, never from the
  // count a definition states, which a damaged file can set to anything.
  auto rowsToList = [&](const TableDefinition& definition) -> std::size_t {
    return salvage_ ? salvage_->table(definition.page()).rows.size() : ownership.liveRows(definition.page());
  };
  std::size_t rowsListed = 0;
  for (const CatalogEntry* table : tables_) rowsListed += rowsToList(source.definition(*table));
  rowMoves_.reserve(rowsListed);
  for (const CatalogEntry* table : tables_) {
    const TableDefinition& definition = source.definition(*table);
    std::vector<ListedRow> listed;
    listed.reserve(rowsToList(definition));
    const std::uint32_t sourcePages = listRows(source, definition, ownership, listed);
    packRows(source.format(), definition.page(), listed, sourcePages);
  }
  std::sort(rowMoves_.begin(), rowMoves_.end());
}

std::uint32_t CompactionPlan::listRows(Database& source, const TableDefinition& definition,
                                       const PageOwnership& ownership, std::vector<ListedRow>& listed) const {
  std::uint32_t sourcePages = 0;
  if (salvage_) {
    for (const auto& [position, size] : salvage_->table(definition.page()).rows)
      listed.push_back(ListedRow{packRowPointer(position), packRowPointer(position), static_cast<std::uint32_t>(size)});
    try {
      const UsageMap owned = UsageMap::read(source.file(), source.format(), definition.ownedMap());
      for (PageNumber page : owned.pages())
        if (ownership.owner(page).kind == PageOwnership::Kind::Data) ++sourcePages;
    } catch (const Error&) {
      // A map that cannot be read gives the table no page to keep.
    }
    return sourcePages;
  }
  auto cursor = source.rows(definition);
  for (PageNumber page : cursor->ownedPages().pages())
    if (ownership.owner(page).kind == PageOwnership::Kind::Data) ++sourcePages;
  while (cursor->next())
    listed.push_back(ListedRow{packRowPointer(cursor->storedAt()), packRowPointer(cursor->position()),
                               static_cast<std::uint32_t>(cursor->bytes().size())});
  // Readers list a forwarded row where its bytes are, not at its stub; the
  // copy keeps the order they read.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const ListedRow& a, const ListedRow& b) { return a.storedAt < b.storedAt; });
  return sourcePages;
}

void CompactionPlan::packRows(const Format& format, PageNumber table, const std::vector<ListedRow>& listed,
                              std::uint32_t sourcePages) {
  const PageNumber first = plannedPageCount_;
  DataPageBuilder builder(format);
  std::uint32_t pageIndex = 0;
  std::vector<RowPointer>& order = copyOrder_[table];
  order.reserve(listed.size());
  for (const ListedRow& row : listed) {
    if (!builder.fits(row.size)) {
      builder = DataPageBuilder(format);
      ++pageIndex;
    }
    rowMoves_.emplace_back(row.position, packRowPointer({first + pageIndex, builder.add(Bytes(row.size))}));
    order.push_back(unpackRowPointer(row.position));
  }
  const std::uint32_t count = !listed.empty() ? pageIndex + 1 : std::min<std::uint32_t>(1, sourcePages);
  dataPages_[table] = DataPages{first, count};
  plannedPageCount_ += count;
}

void CompactionPlan::mapObjectIds(Database& source) {
  for (const CatalogEntry* table : tables_) {
    objectIds_[table->id] = static_cast<std::int32_t>((static_cast<std::uint32_t>(table->id) & 0xFF000000u) |
                                                      newNumber(table->definitionPage(), "the catalog"));
    const TableDefinition& definition = source.definition(*table);
    // The catalog is known by its page, whatever name its own row gives it.
    const std::string name = table->definitionPage() == kCatalogPage ? kCatalogName : table->name;
    for (const ObjectIdColumn& idColumn : kObjectIdColumns) {
      if (!sameName(name, idColumn.table)) continue;
      for (std::size_t i = 0; i < definition.columns().size(); ++i)
        if (sameName(definition.columns()[i].name, idColumn.column) &&
            definition.columns()[i].type() == ColumnType::Long)
          objectIdColumns_[definition.page()].push_back(i);
    }
  }
}

}  // namespace morvane::jet
