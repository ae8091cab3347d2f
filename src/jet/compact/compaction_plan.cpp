#include "compact/compaction_plan.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <optional>

#include "read/forwarded_row.h"
#include "storage/data_page_builder.h"
#include "storage/index_key_format.h"
#include "storage/index_tree.h"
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

// A row of a run of a table's pages read beside the planner: where its
// bytes are, and how many.
struct SizedRow {
  PageNumber page;
  std::uint16_t size;
  std::uint8_t row;
};
// The rows a table's cursor lists on one run of its pages, up to the first
// listed where it is not stored (a forwarded row's stub), if any.
struct SizedRun {
  PageNumber first = 0;
  std::vector<SizedRow> rows;
  bool forwards = false;
  std::exception_ptr failed;
};

// Promises: the run's rows read by `cursor` (of the planner's opening or a
// thread's own), made from `source` when there is none yet, with what that
// failed at.
void sizeRun(Database& source, const TableDefinition& definition, std::unique_ptr<RowCursor>& cursor,
             SizedRun& run) {
  try {
    if (!cursor) cursor = source.rows(definition);
    cursor->restrictTo(run.first, run.first + CompactionPlan::kPagesSizedTogether);
    while (cursor->next()) {
      if (cursor->storedAt() != cursor->position()) {
        run.forwards = true;
        return;
      }
      run.rows.push_back({cursor->storedAt().page, static_cast<std::uint16_t>(cursor->bytes().size()),
                          cursor->storedAt().row});
    }
  } catch (...) {
    run.failed = std::current_exception();
  }
}

// A live row listed at its stub and stored elsewhere.
struct ForwardedRow {
  RowPointer listed;
  RowPointer storedAt;
};

// Promises: the table's forwarded rows, in the order its cursor lists
// them; Error as the cursor gives it.
std::vector<ForwardedRow> forwardedRowsOf(Database& source, const TableDefinition& definition) {
  std::vector<ForwardedRow> forwarded;
  for (auto cursor = source.rows(definition); cursor->next();)
    if (cursor->storedAt() != cursor->position()) forwarded.push_back({cursor->position(), cursor->storedAt()});
  return forwarded;
}

// Requires: `owned` the table's map. Promises: true when a page it marks
// holds rows of the table (however many of them are deleted).
bool hadDataPage(Database& source, const TableDefinition& definition, const UsageMap& owned) {
  return std::any_of(owned.pages().begin(), owned.pages().end(), [&](PageNumber page) {
    return DataPage(source.format(), source.file().page(page)).holdsRowsOf(definition.page());
  });
}

// Requires: `cursor` the table's, before its first row; `forwarded` the
// table's forwarded rows (forwardedRowsOf), or null while they are not known.
// Promises: the rows the cursor lists passed to `place(size, storedAt,
// listed)` in the order their bytes are stored, each forwarded row where
// its bytes are, and true; false, once the rows before it were placed, at
// the first forwarded row met when `forwarded` is null. Error when the
// cursor lists other forwarded rows than `forwarded`.
bool placeStoredRows(Database& source, const TableDefinition& definition, RowCursor& cursor,
                     const std::vector<ForwardedRow>* forwarded,
                     const std::function<void(std::size_t, RowPointer, RowPointer)>& place) {
  // Readers list a forwarded row at its stub; the copy keeps it where its
  // bytes are, among the rows the cursor lists there (pages and slots in
  // order).
  std::vector<ForwardedRow> byStoredAt = forwarded ? *forwarded : std::vector<ForwardedRow>();
  std::stable_sort(byStoredAt.begin(), byStoredAt.end(),
                   [](const auto& a, const auto& b) { return a.storedAt < b.storedAt; });
  auto next = byStoredAt.begin();
  auto placeForwardedBefore = [&](std::optional<RowPointer> bound) {
    for (; next != byStoredAt.end() && (!bound || next->storedAt < *bound); ++next) {
      const DataPage page(source.format(), source.file().page(next->storedAt.page));
      place(page.bytes(page.slot(next->storedAt.row)).size(), next->storedAt, next->listed);
    }
  };
  std::size_t stubs = 0;
  while (cursor.next()) {
    if (cursor.storedAt() != cursor.position()) {
      if (!forwarded) return false;
      ++stubs;
      continue;
    }
    placeForwardedBefore(cursor.storedAt());
    place(cursor.bytes().size(), cursor.storedAt(), cursor.position());
  }
  placeForwardedBefore(std::nullopt);
  if (stubs != byStoredAt.size())
    throw Error(ErrorKind::Internal, "the table defined on page " + std::to_string(definition.page()) +
                                         " lists other forwarded rows than before");
  return true;
}

// Requires: `cursor` the table's, before its first row.
// Promises: what placeStoredRows does without the table's forwarded rows,
// its pages read a run at a time on threads beside this one and, for the
// runs it reads itself, by `cursor`; each run's rows placed as its turn
// comes. None, with nothing placed, for a table too small to be worth it.
std::optional<bool> placeStoredRowsBeside(Database& source, const TableDefinition& definition,
                                          std::unique_ptr<RowCursor>& cursor, const CompactionPlan::Beside& beside,
                                          const std::function<void(std::size_t, RowPointer, RowPointer)>& place) {
  const PageSet& owned = cursor->ownedPages().pages();
  const unsigned threads = beside.source.threads;
  if (threads == 0 || !beside.source.openings || owned.empty() || owned.size() < beside.pagesAtLeast)
    return std::nullopt;
  std::vector<SizedRun> runs;
  for (PageNumber first : owned.runsHolding(CompactionPlan::kPagesSizedTogether)) runs.emplace_back().first = first;
  bool forwards = false;
  workOnTableInOrder(
      beside.source, definition, runs.size(), std::size_t{2} * threads + 2,
      [&runs](Database& reader, const TableDefinition& table) {
        // One cursor for all the runs a thread reads: the table's map is read
        // once.
        auto readerCursor = std::make_shared<std::unique_ptr<RowCursor>>();
        return [&runs, &reader, &table, readerCursor](std::size_t at) {
          sizeRun(reader, table, *readerCursor, runs[at]);
        };
      },
      [&](std::size_t at) { sizeRun(source, definition, cursor, runs[at]); },
      [&](std::size_t at) {
        SizedRun& run = runs[at];
        if (forwards) {
          run.rows = std::vector<SizedRow>();
          return;
        }
        if (run.failed) std::rethrow_exception(run.failed);
        for (const SizedRow& row : run.rows) {
          const RowPointer storedAt{row.page, row.row};
          place(row.size, storedAt, storedAt);
        }
        forwards = run.forwards;
        run.rows = std::vector<SizedRow>();  // its memory let go
      });
  return !forwards;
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
  const RowPointer place = rowPlaces_.placeOf(source);
  return RowPointer{firstDataPage_ + place.page, place.row};
}

void CompactionPlan::newRows(std::span<const RowPointer> source, std::span<RowPointer> copy) const {
  rowPlaces_.placesOf(source, copy);
  for (RowPointer& place : copy) place.page += firstDataPage_;
}

const CompactionPlan::TableRows& CompactionPlan::tableRows(PageNumber table) const {
  auto found = tableRows_.find(table);
  if (found == tableRows_.end()) throw Error(ErrorKind::Internal, "page " + std::to_string(table) + " holds no table");
  return found->second;
}

const CompactionPlan::DataPages& CompactionPlan::dataPages(PageNumber table) const { return tableRows(table).pages; }

std::uint32_t CompactionPlan::rowCount(PageNumber table) const { return tableRows(table).rowCount; }

std::int32_t CompactionPlan::newObjectId(std::int32_t id) const {
  auto found = objectIds_.find(id);
  return found == objectIds_.end() ? id : found->second;
}

const std::vector<std::size_t>& CompactionPlan::objectIdColumns(PageNumber table) const {
  static const std::vector<std::size_t> none;
  auto found = objectIdColumns_.find(table);
  return found == objectIdColumns_.end() ? none : found->second;
}

std::vector<std::size_t> CompactionPlan::rewritableColumns(const TableDefinition& definition) const {
  const auto& idColumns = objectIdColumns(definition.page());
  std::vector<std::size_t> rewritable;
  for (std::size_t i = 0; i < definition.columns().size(); ++i)
    if (definition.columns()[i].isLongValue() || std::find(idColumns.begin(), idColumns.end(), i) != idColumns.end())
      rewritable.push_back(i);
  return rewritable;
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

Bytes CompactionPlan::salvagedRowBytes(Database& source, const TableDefinition& definition, RowPointer listed) const {
  const auto& changed = salvage_->table(definition.page()).changedRows;
  if (auto found = changed.find(listed); found != changed.end()) return found->second;
  auto [storedAt, page] = followForwards(source.file(), source.format(), listed);
  const ByteView stored = page->bytes(page->slot(storedAt.row));
  return Bytes(stored.begin(), stored.end());
}

void CompactionPlan::forEachRow(Database& source, const TableDefinition& definition, const RowVisit& visit) const {
  if (salvage_) {
    salvage_->table(definition.page()).kept.forEach([&](RowPointer listed) {
      visit(listed, newRow(listed), salvagedRowBytes(source, definition, listed));
    });
    return;
  }
  const DataPages& pages = dataPages(definition.page());
  forEachRowOnPages(source, definition, pages.first, pages.first + pages.count, visit);
}

void CompactionPlan::forEachRowOnPages(Database& source, const TableDefinition& definition, PageNumber first,
                                       PageNumber end, const RowVisit& visit) const {
  const DataPages& pages = dataPages(definition.page());
  if (salvage_ || first < pages.first || end > pages.first + pages.count)
    throw Error(ErrorKind::Internal, "rows asked of pages the table's copy does not hold");
  if (first == end) return;
  std::optional<DataPage> page;
  PageNumber pageNumber = 0;
  rowPlaces_.forEachOnCopyPages(
      first - firstDataPage_, end - firstDataPage_, [&](RowPointer storedAt, RowPointer listed, RowPointer place) {
        if (!page || pageNumber != storedAt.page) {
          page.emplace(source.format(), source.file().page(storedAt.page));
          pageNumber = storedAt.page;
        }
        visit(listed, RowPointer{firstDataPage_ + place.page, place.row}, page->bytes(page->slot(storedAt.row)));
      });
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
  if (salvage_ && !salvage_->table(definition.page()).rebuiltIndexes.empty()) {
    salvage_->forEachRebuiltEntry(source, definition.page(), realIndex, visit);
    return;
  }
  IndexTree::walk(source.file(), source.format(), definition.realIndexes().at(realIndex).rootPage, visit);
}

CompactionPlan CompactionPlan::build(Database& source, const DatabaseSalvage* salvage, const Beside* beside) {
  CompactionPlan plan;
  plan.salvage_ = salvage;
  plan.keep(0);
  if (source.file().pageCount() > kGlobalUsageMapPage) plan.keep(kGlobalUsageMapPage);
  plan.keepDefinitions(source);
  plan.keepMaps(source);
  plan.placeRows(source, salvage ? nullptr : beside);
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

void CompactionPlan::placeRows(Database& source, const Beside* beside) {
  const Format& format = source.format();
  firstDataPage_ = plannedPageCount_;
  for (const CatalogEntry* table : tables_) {
    const TableDefinition& definition = source.definition(*table);
    TableRows& rows = tableRows_[definition.page()] = TableRows{};
    rows.pages.first = plannedPageCount_;
    const std::uint32_t firstRow = rowPlaces_.rowCount();
    rowPlaces_.beginTable();
    DataPageFill fill(format);
    std::uint32_t& pageCount = rows.pages.count;
    auto pack = [&](std::size_t size) {
      if (pageCount == 0 || !fill.fits(size)) {
        if (pageCount > 0) fill = DataPageFill(format);
        rowPlaces_.beginPage();
        ++pageCount;
      }
      fill.add(size);
    };
    // A table that had data pages keeps one even when it has no rows left.
    bool keepsEmptyPage = false;
    if (salvage_) {
      // The salvage keeps rows in the order they are listed, and so does
      // the copy.
      rows.keepsOrder = true;
      salvage_->table(definition.page()).kept.forEach([&](RowPointer listed) {
        pack(salvagedRowBytes(source, definition, listed).size());
        rowPlaces_.addStored(listed, listed);
      });
      try {
        keepsEmptyPage = pageCount == 0 && hadDataPage(source, definition,
                                                       UsageMap::read(source.file(), format, definition.ownedMap()));
      } catch (const Error&) {
        // A map that cannot be read gives the table no page to keep.
      }
    } else {
      auto place = [&](std::size_t size, RowPointer storedAt, RowPointer listed) {
        pack(size);
        rowPlaces_.addStored(storedAt, listed);
      };
      // Most tables forward no row: their rows are placed in one read of
      // their pages. A table that does is placed anew once its forwarded
      // rows are known.
      auto cursor = source.rows(definition);
      std::optional<bool> keepsOrder;
      if (beside) keepsOrder = placeStoredRowsBeside(source, definition, cursor, *beside, place);
      rows.keepsOrder = keepsOrder ? *keepsOrder : placeStoredRows(source, definition, *cursor, nullptr, place);
      if (!rows.keepsOrder) {
        rowPlaces_.restartTable();
        fill = DataPageFill(format);
        pageCount = 0;
        const std::vector<ForwardedRow> forwarded = forwardedRowsOf(source, definition);
        cursor = source.rows(definition);
        placeStoredRows(source, definition, *cursor, &forwarded, place);
      }
      keepsEmptyPage = pageCount == 0 && hadDataPage(source, definition, cursor->ownedPages());
    }
    if (keepsEmptyPage) {
      rowPlaces_.beginPage();
      pageCount = 1;
    }
    rows.rowCount = rowPlaces_.rowCount() - firstRow;
    plannedPageCount_ += pageCount;
  }
  rowPlaces_.finish();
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
