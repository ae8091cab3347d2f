#ifndef MORVANE_JET_DATABASE_SALVAGE_H
#define MORVANE_JET_DATABASE_SALVAGE_H

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "jet/compaction_report.h"
#include "repair/row_set.h"
#include "storage/index_tree.h"

namespace morvane::jet {

// The rows a repair copies out of a damaged database, table by table, and
// how each table's indexes are to be rebuilt. Every table's rows are those
// its TableSalvage can still read. A table "needs repair" when its salvage
// met a fault or one of its index trees cannot be read or disagrees with
// the rows kept (an entry missing, a key its row is proven not to give, an
// entry for no row kept), by the rule the checker reports by
// (index_agreement.h). Its indexes are then rebuilt from those rows,
// keeping what Access wrote: each row the salvage did not change keeps the
// key its index stores for it unless that key is proven wrong, and only the
// others get a key the engine computes. An index that needs a key it cannot
// compute (its sort order or a column type has no key encoding), or a
// unique key that a long value the salvage empties makes two rows share,
// fails the repair. Other tables keep their index entries as stored. A
// table is lost when its definition cannot be read, or when a complex
// column of it lost the tie to its values (an ACE file cut short can lose
// MSysComplexColumns' rows or the flat tables they name).
// Memory: per table, the rows kept as a bitmap of each page's slots and the
// rows the salvage changed; no entry is held where digests of the entries
// the rows call for settle an index (see Entries), as they do for a table
// that lost pages or rows but keeps Access's keys for the rest.
class DatabaseSalvage {
 public:
  // How a repair rebuilds one index of a table that needs repair: its
  // entries in Jet's order, either held whole, or streamed from the stored
  // tree (the first entry of each row kept unchanged, whose key the salvage
  // found to be the one the engine computes for it) with `entries`, those
  // of the rows the salvage changed, merged in.
  struct RebuiltIndex {
    std::vector<IndexEntry> entries;
    std::optional<PageNumber> storedRoot;  // set: streamed from this tree
    std::uint64_t storedEntries = 0;       // the entries streamed from it
  };

  struct Table {
    const CatalogEntry* entry = nullptr;
    // The rows kept, where the table lists them (the salvage reads them in
    // that order); the bytes the copy stores are the row's as the source
    // stores them, but for the rows in changedRows.
    RowSet kept;
    // Rows whose bytes the salvage changed, by where they are listed.
    std::map<RowPointer, Bytes> changedRows;
    // Per real index; empty when the table does not need repair.
    std::vector<RebuiltIndex> rebuiltIndexes;
    TableRepair repair;
    bool needsRepair = false;
  };

  // How the salvage judges and rebuilds a table's indexes: from digests of
  // the entries its rows call for where those settle it, holding the
  // entries only where they do not (what a repair does: memory grows with
  // no table's size), or holding every entry. Both give the same salvage.
  enum class Entries { HeldWhereDigestsFallShort, AlwaysHeld };

  // Requires: an open database (possibly cut short) whose catalog was read.
  // Promises: every table's salvage, or Error naming the table when a table
  // that needs repair cannot have its indexes rebuilt (a refused encoder, a
  // unique key shared by two rows), or Error when the catalog lacks the row
  // that describes the catalog itself.
  static DatabaseSalvage build(Database& database, Entries entries = Entries::HeldWhereDigestsFallShort);
  // Requires: as build; `faults` what checkDatabase found in the database.
  // Promises: the salvage a compaction of the database repairs by, or
  // nothing when the plain path copies it without a loss: no faults, or
  // faults in no table that needs repair or is lost, with page 1's maps
  // readable and the file whole (a stale row count, a global map marking
  // pages in use free: the plain path mends them); or Error as build. A file cut short is always repaired: its maps
  // reach past its end.
  static std::optional<DatabaseSalvage> forRepair(Database& database, const std::vector<Fault>& faults);
  DatabaseSalvage(DatabaseSalvage&&) = default;
  DatabaseSalvage& operator=(DatabaseSalvage&&) = default;
  DatabaseSalvage(const DatabaseSalvage&) = delete;
  DatabaseSalvage& operator=(const DatabaseSalvage&) = delete;

  // Requires: a table of the database (its definition page) that is not lost.
  const Table& table(PageNumber definitionPage) const;
  // Requires: `database` the one the salvage was built from; a table of it
  // that needs repair, and one of its real indexes.
  // Promises: `visit` given the index's entries as the repair rebuilds
  // them, in Jet's order; Error when the source no longer holds what the
  // salvage read.
  void forEachRebuiltEntry(Database& database, PageNumber definitionPage, std::size_t realIndex,
                           const IndexEntrySink& visit) const;
  // True for a table the copy holds: one whose definition could be read.
  bool holds(PageNumber definitionPage) const { return tables_.contains(definitionPage); }
  // True for the catalog row (where it is listed) of a lost table.
  bool dropsCatalogRow(RowPointer listed) const { return droppedCatalogRows_.contains(listed); }

  // Promises: the report of a repair that copies these rows, the source's
  // faults `faults` at its head, then the tables that need repair.
  CompactionReport report(std::vector<Fault> faults) const;

 private:
  DatabaseSalvage() = default;

  // True when a table needs repair or is lost, or page 1 is made anew: a
  // compaction of the rows the maps give would lose or misplace something.
  bool repairsAnything() const;

  // Promises: `entry` listed as a lost table, for `why`, and its catalog row
  // added to `dropped`.
  void loseTable(const CatalogEntry& entry, const std::string& why, std::map<RowPointer, std::string>& dropped);
  // Requires: `dropped` holds the catalog rows of the tables lost so far.
  // Requires: the catalog salvaged, `dropped` the catalog rows left out so
  // far. Promises: every catalog row the catalog read but its salvage could
  // not keep (a column that cannot be read, say) added to `dropped`; a table
  // it lists is lost. Error when it is the catalog's own row.
  void loseObjectsWhoseCatalogRowsAreLost(Database& database, std::map<RowPointer, std::string>& dropped);
  // Promises: every table a copy could not hold because one of its complex
  // columns lost its tie (its MSysComplexColumns row, its flat table) is
  // lost too.
  void loseTablesWithBrokenComplexColumns(Database& database, std::map<RowPointer, std::string>& dropped);

  std::vector<PageNumber> order_;  // definition pages, in catalog order
  std::map<PageNumber, Table> tables_;
  std::vector<TableRepair> lostTables_;
  std::set<RowPointer> droppedCatalogRows_;
  bool pageOneMadeAnew_ = false;
};

}  // namespace morvane::jet

#endif
