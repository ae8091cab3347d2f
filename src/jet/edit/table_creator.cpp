#include "edit/table_creator.h"

#include "storage/data_page_builder.h"
#include "jet/row_cursor.h"
#include "edit/table_appender.h"
#include "storage/table_definition_builder.h"
#include "storage/usage_map.h"
#include "storage/usage_map_builder.h"
#include "storage/header.h"

namespace morvane::jet {

namespace {

constexpr const char* kAccessTable = "MSysACEs";

// Promises: the index of the column named `name` in `definition`, or Error.
std::size_t columnIndex(const TableDefinition& definition, const std::string& name) {
  const auto& columns = definition.columns();
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i].name == name) return i;
  throw Error(ErrorKind::Corrupt, "the catalog has no column " + name);
}

// Promises: the values of every live row of `definition` for which `keep`
// is true.
std::vector<std::vector<Value>> rowsWhere(Database& database, const TableDefinition& definition,
                                          const std::function<bool(const RowCursor&)>& keep) {
  std::vector<std::vector<Value>> rows;
  auto cursor = database.rows(definition);
  while (cursor->next())
    if (keep(*cursor)) rows.push_back(cursor->values());
  return rows;
}

PageNumber appendRows(Database& database, const TableDefinition& definition,
                      const std::vector<std::vector<Value>>& rows, PageNumber firstNewPage, const PageSink& emit,
                      PagePatch& patch) {
  TableAppender appender(database, definition, firstNewPage, emit);
  for (const auto& values : rows) appender.append(values);
  appender.finish(patch);
  return appender.endPage();
}

}  // namespace

PageNumber createTable(Database& database, const NewTable& table, const std::string& templateTable,
                       PageNumber firstNewPage, const PageSink& emit, PagePatch& patch) {
  const Catalog& catalog = database.catalog();
  if (catalog.findTable(table.name))
    throw Error(ErrorKind::InvalidRequest, "the database already has a table named " + table.name);
  const CatalogEntry* model = catalog.findTable(templateTable);
  if (!model)
    throw Error(ErrorKind::InvalidRequest, "the database has no table " + templateTable + " to model a new table on");
  const Format& format = database.format();
  const std::size_t mapRowSize = UsageMap::read(database.file(), format, database.definition(*model).ownedMap())
                                     .raw()
                                     .size();

  TableLayout layout = newTableLayout(table.tableType, table.columns);
  TableDefinitionBuilder builder(format, database.header().codePage());
  const std::size_t definitionPages = builder.pagesNeeded(builder.build(layout));
  const PageNumber mapPage = firstNewPage + static_cast<PageNumber>(definitionPages);
  // One page holds every map of the table: its rows, their free space, and
  // those two of each long-value column.
  std::uint8_t mapRow = 0;
  layout.ownedMap = {mapPage, mapRow++};
  layout.freeMap = {mapPage, mapRow++};
  for (const Column& column : layout.columns)
    if (column.isLongValue()) {
      LongValueMaps maps;
      maps.columnNumber = column.number;
      maps.owned = {mapPage, mapRow++};
      maps.free = {mapPage, mapRow++};
      layout.longValueMaps.push_back(maps);
    }
  std::vector<PageNumber> chain;
  for (std::size_t i = 0; i < definitionPages; ++i) chain.push_back(firstNewPage + static_cast<PageNumber>(i));
  const std::vector<Bytes> definition = builder.paginate(builder.build(layout), chain);
  for (std::size_t i = 0; i < definition.size(); ++i) emit(chain[i], definition[i]);

  DataPageBuilder maps(format);
  auto noBitmapPage = []() -> PageNumber {
    throw Error(ErrorKind::Internal, "an empty usage map needs no bitmap page");
  };
  for (std::uint8_t row = 0; row < mapRow; ++row) {
    const Bytes empty = buildUsageMap(format, mapRowSize, PageSet(), noBitmapPage, emit);
    if (!maps.fits(empty.size()))
      throw Error(ErrorKind::InvalidRequest, "the usage maps of table " + table.name + " do not fit one page");
    maps.add(empty);
  }
  emit(mapPage, maps.finish(0));
  PageNumber nextPage = mapPage + 1;

  // Its catalog row: the model's parent, type, owner and flags, its own id,
  // name and dates, and nothing else: a local table has no link, no
  // properties and no module, and nothing more of the model's row (in a
  // damaged file, anything) comes with it.
  const TableDefinition& objects = catalog.definition();
  std::vector<std::vector<Value>> rows =
      rowsWhere(database, objects, [&](const RowCursor& row) { return row.position() == model->row; });
  if (rows.size() != 1) throw Error(ErrorKind::Corrupt, "the catalog row of " + templateTable + " cannot be read");
  const std::vector<Value> modelValues = rows.front();
  std::vector<Value>& values = rows.front();
  std::fill(values.begin(), values.end(), Value{});
  for (const char* kept : {"ParentId", "Type", "Owner", "Flags"}) {
    const std::size_t i = columnIndex(objects, kept);
    values[i] = modelValues[i];
  }
  const auto newId = static_cast<std::int64_t>(firstNewPage);
  values[columnIndex(objects, "Id")] = newId;
  values[columnIndex(objects, "Name")] = table.name;
  values[columnIndex(objects, "DateCreate")] = table.created;
  values[columnIndex(objects, "DateUpdate")] = table.created;
  nextPage = appendRows(database, objects, rows, nextPage, emit, patch);

  // Its access rows: the model's.
  if (const CatalogEntry* access = catalog.findTable(kAccessTable)) {
    const TableDefinition& aces = database.definition(*access);
    const std::size_t objectId = columnIndex(aces, "ObjectId");
    std::vector<std::vector<Value>> granted = rowsWhere(database, aces, [&](const RowCursor& row) {
      const Value id = row.values()[objectId];
      return std::holds_alternative<std::int64_t>(id) && std::get<std::int64_t>(id) == model->id;
    });
    for (auto& row : granted) row[objectId] = newId;
    if (!granted.empty()) nextPage = appendRows(database, aces, granted, nextPage, emit, patch);
  }
  return nextPage;
}

void markPagesInUse(Database& database, PageNumber firstNewPage, PageNumber pageCount, const PageSink& emit,
                    PagePatch& patch) {
  const Format& format = database.format();
  const RowPointer globalMap{kGlobalUsageMapPage, 0};
  const UsageMap stored = UsageMap::read(database.file(), format, globalMap);
  // The global map marks free pages: the old ones as they were, every page
  // past the end, none of the new ones.
  auto isFree = [&](std::uint64_t page) {
    if (page >= pageCount) return true;
    return page < firstNewPage && stored.contains(static_cast<PageNumber>(page));
  };
  patch.replaceRow(globalMap, rebuildPageOneMap(format, database.file(), stored.raw(), pageCount,
                                                [](PageNumber bitmap) { return bitmap; }, isFree, emit));
}

void addTableWithRows(const std::filesystem::path& path, const std::optional<std::string>& password,
                      const NewTable& table, const std::string& templateTable,
                      const std::vector<std::vector<Value>>& rows) {
  // Each step reads the file as the one before left it.
  PageNumber firstNewPage = 0;
  PageNumber end = 0;
  bool exists = false;
  {
    auto database = Database::open(path, password);
    firstNewPage = database->file().pageCount();
    end = firstNewPage;
    exists = database->catalog().findTable(table.name) != nullptr;
    if (!exists) {
      PageWriter writer(path, database->format(), database->file().codec());
      PagePatch patch(database->file(), database->format());
      end = createTable(*database, table, templateTable, firstNewPage, writer.sink(), patch);
      writer.write(patch);
    }
  }
  {
    auto database = Database::open(path, password);
    const CatalogEntry* added = database->catalog().findTable(table.name);
    if (!added)
      throw Error(ErrorKind::Internal, "table '" + table.name + "' was added but its catalog row cannot be read back");
    const TableDefinition& definition = database->definition(*added);
    // A table of that name the file already holds takes each value in its
    // column of the same name; a column it has and the new one lacks stays
    // null.
    std::vector<std::vector<Value>> stored;
    for (const auto& row : rows) {
      std::vector<Value>& values = stored.emplace_back(definition.columns().size());
      for (std::size_t i = 0; i < definition.columns().size(); ++i)
        for (std::size_t given = 0; given < table.columns.size(); ++given)
          if (table.columns[given].name == definition.columns()[i].name) values[i] = row.at(given);
    }
    PageWriter writer(path, database->format(), database->file().codec());
    PagePatch patch(database->file(), database->format());
    end = appendRows(*database, definition, stored, end, writer.sink(), patch);
    writer.write(patch);
  }
  auto database = Database::open(path, password);
  PageWriter writer(path, database->format(), database->file().codec());
  PagePatch patch(database->file(), database->format());
  markPagesInUse(*database, firstNewPage, end, writer.sink(), patch);
  writer.write(patch);
}

}  // namespace morvane::jet
