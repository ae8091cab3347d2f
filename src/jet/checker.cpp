/*
 * Gathers the faults of a database in two stages. The ownership walk runs first and reports what
 * it meets while claiming pages and counting live rows. Each table whose definition can be read is
 * then checked against that result: its stored row count, and its indexes' usage maps, entry order
 * and row pointers. Read errors in the second stage add no fault of their own.
 */
#include "checker.h"

#include <algorithm>

#include "index_tree.h"
#include "page_ownership.h"

namespace morvane::jet {

std::string Fault::text() const { return "page " + std::to_string(page) + ": " + object + ": " + message; }

namespace {

using Kind = PageOwnership::Kind;

// Index entries sort by key bytes, then by the row pointer as stored
// (page big-endian, then row), which is the order of (page, row).
bool entryBefore(const IndexEntry& a, const IndexEntry& b) {
  // A key that is a prefix of another sorts first: 7F 01 comes before 7F 01 00.
  if (a.key != b.key) return std::lexicographical_compare(a.key.begin(), a.key.end(), b.key.begin(), b.key.end());
  return a.row < b.row;
}

// The page must lie in the file and belong to this table's data before it is read as a data page,
// and the slot number must be in range before the slot is looked up. A slot that cannot be read
// counts as not live.
bool isLiveRow(Database& database, const PageOwnership& ownership, const std::string& object, RowPointer row) {
  if (row.page >= ownership.pageCount()) return false;
  const auto& owner = ownership.owner(row.page);
  if (owner.kind != Kind::Data || owner.object != object) return false;
  DataPage page(database.format(), database.file().page(row.page));
  if (row.row >= page.rowCount()) return false;
  try {
    return !page.slot(row.row).deleted;
  } catch (const Error&) {
    return false;
  }
}

void checkIndexes(Database& database, const PageOwnership& ownership, const TableDefinition& definition,
                  const std::string& object, std::vector<Fault>& faults) {
  for (std::size_t i = 0; i < definition.realIndexes().size(); ++i) {
    const RealIndex& index = definition.realIndexes()[i];
    const std::string indexObject = "index " + std::to_string(i) + " of " + object;
    IndexTree tree;
    try {
      tree = IndexTree::read(database.file(), database.format(), index.rootPage);
    } catch (const Error&) {
      continue;  // already reported by the ownership walk
    }
    // A try of its own, so that an unreadable map still leaves the entries below to be checked.
    try {
      UsageMap map = UsageMap::read(database.file(), database.format(), index.ownedMap);
      for (PageNumber page : tree.pages())
        if (!map.contains(page)) faults.push_back({page, indexObject, "index page missing from the index's usage map"});
    } catch (const Error&) {
      // already reported by the ownership walk
    }
    const IndexEntry* previous = nullptr;
    for (const IndexEntry& entry : tree.entries()) {
      // Each entry is compared with its direct neighbour only, so keys 1, 5, 3, 4 give one fault,
      // at 3. The order is strict: an exact repeat of the previous entry is a fault too.
      if (previous && !entryBefore(*previous, entry))
        faults.push_back({entry.leafPage, indexObject, "index entry out of order"});
      if (!isLiveRow(database, ownership, object, entry.row))
        faults.push_back({entry.leafPage, indexObject,
                          "index entry points at row " + std::to_string(entry.row.row) + " of page " +
                              std::to_string(entry.row.page) + ", which is no live row of the table"});
      previous = &entry;
    }
  }
}

}  // namespace

std::vector<Fault> checkDatabase(Database& database) {
  std::vector<Fault> faults;
  PageOwnership ownership = PageOwnership::build(
      database, [&faults](PageNumber page, const std::string& object, const std::string& message) {
        faults.push_back({page, object, message});
      });
  for (const CatalogEntry* table : database.tables(true)) {
    // Must be spelled as the ownership walk spells it, since isLiveRow compares it with the
    // owner's name.
    const std::string object = "table '" + table->name + "'";
    const TableDefinition* definition = nullptr;
    try {
      definition = &database.definition(*table);
    } catch (const Error&) {
      continue;  // already reported by the ownership walk
    }
    // System tables are exempt. Rows the walk could not reach are not in its count, so a table
    // with unreadable pages can be reported here as well.
    if (!table->isSystem() && definition->rowCount() != ownership.liveRows(definition->page()))
      faults.push_back({definition->page(), object,
                        "row count " + std::to_string(definition->rowCount()) + " but " +
                            std::to_string(ownership.liveRows(definition->page())) + " rows"});
    checkIndexes(database, ownership, *definition, object, faults);
  }
  return faults;
}

}  // namespace morvane::jet
