/*
 * Stages the deletion of rows, or of a table's catalog and permission rows, as page changes in a
 * patch; the caller applies them to the file. Dropping a table finds its rows in two system tables
 * and passes each set to deleteRows. That function flags the slots, lowers the stored row count
 * and filters the index leaves. Lookups read the database as it is on file, while changes go to
 * the patch.
 */
#include "row_deletion.h"

#include "storage/index_page_writer.h"
#include "jet/row_cursor.h"
#include "storage/row_reader.h"

namespace morvane::bench {

using namespace jet;

namespace {

// A leaf entry's row pointer is its last bytes.
RowPointer entryRow(ByteView entry) { return readIndexRowPointer(entry, entry.size() - kIndexRowPointerSize); }

// The live rows of the table named `table` whose column `column` holds
// `wanted`.
std::set<RowPointer> rowsWith(Database& database, const std::string& table, const std::string& column,
                              const Value& wanted) {
  // A missing table or column gives an empty set and not an error, so callers can treat it as
  // nothing to delete.
  const CatalogEntry* entry = database.catalog().findTable(table);
  std::set<RowPointer> rows;
  if (entry == nullptr) return rows;
  const TableDefinition& definition = database.definition(*entry);
  // The position found here serves twice: it picks the column's definition and the matching field
  // of each row in the scan.
  std::size_t index = 0;
  while (index < definition.columns().size() && definition.columns()[index].name != column) ++index;
  if (index == definition.columns().size()) return rows;
  auto cursor = database.rows(definition);
  while (cursor->next())
    if (cursor->reader().decodeField(definition.columns()[index], cursor->fields()[index]) == wanted)
      rows.insert(cursor->position());
  return rows;
}

}  // namespace

void deleteRows(Database& database, const TableDefinition& definition, const std::set<RowPointer>& rows,
                PagePatch& patch) {
  if (rows.empty()) return;
  const Format& format = database.format();
  // A forwarded row throws after earlier rows may have been flagged, so on error the patch holds
  // part of the deletion and must not be applied.
  for (RowPointer row : rows) {
    if (DataPage(format, database.file().page(row.page)).slot(row.row).forwarded)
      throw Error(ErrorKind::Unsupported,
                  "row " + std::to_string(row.row) + " of page " + std::to_string(row.page) +
                      " is forwarded; deleting it is not supported");
    patch.flagDeleted(row);
  }
  // The set holds a row once, so its size is the exact number removed: 100 rows less 3 gives 97.
  patch.writeDefinitionU32(definition, format.tdefRowCountOffset,
                           definition.rowCount() - static_cast<std::uint32_t>(rows.size()));

  // A first pass over the tree collects the leaves that hold a doomed entry, so the others are not
  // rewritten. Entries are matched by row pointer and not by key, since several rows may share a
  // key.
  for (const RealIndex& index : definition.realIndexes()) {
    std::set<PageNumber> leaves;
    const IndexTree tree = IndexTree::read(database.file(), format, index.rootPage);
    for (const IndexEntry& entry : tree.entries())
      if (rows.contains(entry.row)) leaves.insert(entry.leafPage);
    for (PageNumber leaf : leaves) {
      Bytes& page = patch.page(leaf);
      IndexPageReader reader;
      reader.read(format, page);
      // Kept entries are gathered in the order they are read, which preserves the leaf's key
      // order.
      std::vector<ByteView> kept;
      for (std::size_t i = 0; i < reader.size(); ++i)
        if (!rows.contains(entryRow(reader.entry(i)))) kept.push_back(reader.entry(i));
      writeIndexPageEntries(format, page, kept);
    }
  }
}

void dropTable(Database& database, const std::string& table, PagePatch& patch) {
  const CatalogEntry* entry = database.catalog().findTable(table);
  if (entry == nullptr) throw Error(ErrorKind::InvalidRequest, "no table '" + table + "'");
  const std::int64_t id = entry->id;
  deleteRows(database, database.catalog().definition(), {entry->row}, patch);
  const std::set<RowPointer> permissions = rowsWith(database, "MSysACEs", "ObjectId", Value{id});
  // Besides saving work, this keeps the next line from dereferencing a null entry when the
  // database has no MSysACEs table.
  if (permissions.empty()) return;
  deleteRows(database, database.definition(*database.catalog().findTable("MSysACEs")), permissions, patch);
}

}  // namespace morvane::bench
