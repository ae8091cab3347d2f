#include "repair/database_salvage.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "check/index_agreement.h"
#include "check/index_entry_comparison.h"
#include "read/complex_ties.h"
#include "storage/index_entry_builder.h"
#include "storage/usage_map.h"
#include "repair/table_salvage.h"
#include "storage/header.h"
#include "storage/long_value.h"
#include "storage/row_reader.h"

namespace morvane::jet {

namespace {

// Promises: whether an index's stored entries agree with those built from
// the rows kept (index_agreement.h): `built` as `builder` made them, each
// key judged by what the builder knows of how far it is Jet's.
bool agreesWithRows(const std::vector<IndexEntry>& tree, const std::vector<IndexEntry>& built,
                    const IndexEntryBuilder& builder) {
  std::vector<DigestedEntry> stored;
  stored.reserve(tree.size());
  for (const IndexEntry& entry : tree) stored.push_back(digestOf(entry));
  sortByRow(stored);
  std::vector<DigestedEntry> expected;
  expected.reserve(built.size());
  for (const IndexEntry& entry : built) expected.push_back(digestOf(entry));
  const auto judge = [&](const std::vector<RowPointer>& rows) {
    std::map<RowPointer, const Bytes*> storedKeys;  // each row's first in tree order
    for (const IndexEntry& entry : tree)
      if (std::binary_search(rows.begin(), rows.end(), entry.row)) storedKeys.try_emplace(entry.row, &entry.key);
    KeyJudgements judged;
    for (const IndexEntry& entry : built)
      if (const auto key = storedKeys.find(entry.row); key != storedKeys.end())
        judged.emplace_back(entry.row, builder.compareStoredKey(*key->second, entry));
    return judged;
  };
  return compareWithRows(stored, expected, judge).agrees();
}

// The keys an index tree stores for the rows a repair keeps unchanged,
// by row; nothing when the tree cannot be read.
using StoredKeys = std::optional<std::map<RowPointer, std::vector<Bytes>>>;

StoredKeys storedKeysOfRows(Database& database, const RealIndex& index, const RowSet& kept,
                            const std::map<RowPointer, Bytes>& changedRows) {
  std::map<RowPointer, std::vector<Bytes>> keys;
  try {
    IndexTree::walk(database.file(), database.format(), index.rootPage, [&](const IndexEntryView& entry) {
      if (kept.contains(entry.row) && !changedRows.contains(entry.row))
        keys[entry.row].emplace_back(entry.key.begin(), entry.key.end());
    });
  } catch (const Error&) {
    return std::nullopt;
  }
  return keys;
}

// Promises: the key the index stores for the row of `built` (an entry
// `builder` made) where one is not proven wrong; nothing else.
std::optional<Bytes> usableStoredKey(const StoredKeys& stored, const IndexEntry& built,
                                     const IndexEntryBuilder& builder) {
  if (!stored) return std::nullopt;
  const auto found = stored->find(built.row);
  if (found == stored->end()) return std::nullopt;
  for (const Bytes& key : found->second)
    if (builder.compareStoredKey(key, built) != KeyAgreement::Differs) return key;
  return std::nullopt;
}

// Requires: `built` the entries `builder` made from the rows kept.
// Promises: those entries in Jet's order, each with the key the index
// stores for its row where it has a usable one (Access wrote it; where the
// engine's encoding is not known to be exact, its own key may differ), else
// with the key computed, counted in `computed`.
std::vector<IndexEntry> keepStoredKeys(std::vector<IndexEntry> built, const StoredKeys& stored,
                                       const IndexEntryBuilder& builder, std::size_t& computed) {
  for (IndexEntry& entry : built) {
    if (std::optional<Bytes> key = usableStoredKey(stored, entry, builder)) {
      entry.key = std::move(*key);
    } else {
      ++computed;
    }
  }
  std::sort(built.begin(), built.end(), inJetOrder);
  return built;
}

// For an index whose keys the engine cannot compute. Promises: the stored
// entries of the rows kept, in Jet's order, when every row kept has one and
// none was changed (nothing then needs a key computed); else nothing.
std::optional<std::vector<IndexEntry>> storedEntriesAlone(const StoredKeys& stored, const RowSet& kept,
                                                          const std::map<RowPointer, Bytes>& changedRows) {
  if (!stored || !changedRows.empty() || stored->size() != kept.size()) return std::nullopt;
  std::vector<IndexEntry> entries;
  for (const auto& [row, keys] : *stored) entries.push_back(IndexEntry{keys.front(), row});
  std::sort(entries.begin(), entries.end(), inJetOrder);
  return entries;
}

// Promises: `columns` with those of `more` added, ascending, each once.
void addColumns(std::vector<std::size_t>& columns, const std::vector<std::size_t>& more) {
  columns.insert(columns.end(), more.begin(), more.end());
  std::sort(columns.begin(), columns.end());
  columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
}

// The entry builder of each of a table's real indexes, none for an index
// whose keys cannot be encoded here, and why not.
struct IndexBuilders {
  std::vector<std::unique_ptr<IndexEntryBuilder>> builders;
  std::vector<std::string> refusals;

  IndexBuilders(Database& database, const TableDefinition& definition) {
    for (const RealIndex& index : definition.realIndexes()) {
      refusals.emplace_back();
      try {
        builders.push_back(std::make_unique<IndexEntryBuilder>(database.format(), definition, index));
      } catch (const Error& error) {
        builders.push_back(nullptr);
        refusals.back() = error.what();
      }
    }
  }
  // Promises: the columns the builders read, ascending.
  std::vector<std::size_t> columnsRead() const {
    std::vector<std::size_t> columns;
    for (const auto& builder : builders)
      if (builder) addColumns(columns, builder->valuesRead());
    return columns;
  }
};

// Promises: the table's rows that can be read, but those `dropped` names,
// kept in `table` (with what was lost or changed), each passed to
// `visit(row, values)` with the values of `columnsRead` (those its indexes
// read), the others null and their long values never read.
void salvageRows(Database& database, const TableDefinition& definition,
                 const std::map<RowPointer, std::string>& dropped, const std::vector<std::size_t>& columnsRead,
                 DatabaseSalvage::Table& table,
                 const std::function<void(const SalvagedRow&, const std::vector<Value>&)>& visit) {
  LongValueReader longValues(database.file(), database.format());
  const RowReader reader(database.format(), definition, database.header().codePage(), longValues);
  TableSalvage salvage(database, definition);
  const std::vector<Value> none;
  salvage.forEachRow([&](const SalvagedRow& row) {
    if (auto drop = dropped.find(row.listedAt); drop != dropped.end()) {
      table.repair.faults.push_back({row.listedAt.page, row.listedAt.row, drop->second});
      return;
    }
    table.kept.add(row.listedAt);
    if (!row.emptiedColumns.empty()) {
      table.changedRows.emplace(row.listedAt, row.bytes);
      table.repair.valuesEmptied += row.emptiedColumns.size();
    }
    visit(row, columnsRead.empty() ? none : reader.decodeColumns(row.bytes, columnsRead));
  });
  table.kept.shrinkToFit();  // the set is held until the repaired copy is written
  table.repair.rowsKept = table.kept.size();
  table.repair.rowsLost = salvage.rowsLost();
  table.repair.faults.insert(table.repair.faults.end(), salvage.faults().begin(), salvage.faults().end());
}

// Entries built from the rows kept, per index (none where its keys cannot be
// encoded). Rows a unique index says may not share a key and that do share
// one as the source holds them break it already (Access lets such data in):
// their index keeps them. Only rows whose values the salvage changed can
// break it anew: then the table needs repair, and `violation` says how
// (the error, should it need repair).
std::vector<std::optional<std::vector<IndexEntry>>> buildEntries(IndexBuilders& indexes,
                                                                  DatabaseSalvage::Table& table,
                                                                  std::optional<std::string>& violation) {
  std::vector<std::optional<std::vector<IndexEntry>>> built(indexes.builders.size());
  for (std::size_t i = 0; i < built.size(); ++i) {
    if (!indexes.builders[i]) continue;
    std::vector<std::pair<RowPointer, RowPointer>> shared;
    built[i] = indexes.builders[i]->finishKeepingSharedKeys(shared);
    for (const auto& [first, second] : shared) {
      if (!table.changedRows.contains(first) && !table.changedRows.contains(second)) continue;
      if (!violation)
        violation = "index " + std::to_string(i) + ": " + rowText(first) + " and " + rowText(second) +
                    " share a key, one of them with a long value emptied";
      table.needsRepair = true;
    }
  }
  return built;
}

// Promises: true when an index of the table cannot be read or does not
// agree with the rows kept (index_agreement.h): one whose keys cannot be
// encoded, when an entry names a row not kept.
bool indexesDisagree(Database& database, const TableDefinition& definition, const RowSet& kept,
                     const std::vector<std::optional<std::vector<IndexEntry>>>& built, const IndexBuilders& indexes) {
  const auto& realIndexes = definition.realIndexes();
  for (std::size_t i = 0; i < realIndexes.size(); ++i) {
    try {
      const IndexTree tree = IndexTree::read(database.file(), database.format(), realIndexes[i].rootPage);
      if (built[i]) {
        if (!agreesWithRows(tree.entries(), *built[i], *indexes.builders[i])) return true;
        continue;
      }
      std::vector<DigestedEntry> stored;
      for (const IndexEntry& entry : tree.entries()) stored.push_back(digestOf(entry));
      if (!entriesNamingNoRow(stored, [&](RowPointer row) { return kept.contains(row); }).empty()) return true;
    } catch (const Error&) {
      return true;  // a tree that cannot be read
    }
  }
  return false;
}

// Requires: the table needs repair; `built` as buildEntries gave it.
// Promises: each index's entries rebuilt from the rows kept, each row that
// the salvage did not change keeping the key its index stores for it unless
// that key is proven wrong; Error naming `object` when an index needs a key
// it cannot compute.
void rebuildIndexes(Database& database, const TableDefinition& definition, const std::string& object,
                    std::vector<std::optional<std::vector<IndexEntry>>>& built, const IndexBuilders& indexes,
                    DatabaseSalvage::Table& table) {
  const RowSet& kept = table.kept;
  const auto& realIndexes = definition.realIndexes();
  for (std::size_t i = 0; i < realIndexes.size(); ++i) {
    const StoredKeys stored = storedKeysOfRows(database, realIndexes[i], kept, table.changedRows);
    if (built[i]) {
      std::vector<IndexEntry> entries =
          keepStoredKeys(std::move(*built[i]), stored, *indexes.builders[i], table.repair.keysComputed);
      table.rebuiltIndexes.push_back({std::move(entries), std::nullopt, 0});
    } else if (auto entries = storedEntriesAlone(stored, kept, table.changedRows)) {
      table.rebuiltIndexes.push_back({std::move(*entries), std::nullopt, 0});
    } else {
      throw Error(ErrorKind::Unsupported,
                  object + " needs repair, but its index " + std::to_string(i) +
                      " cannot be rebuilt from the rows: " + indexes.refusals[i]);
    }
  }
  table.repair.indexesRebuilt = !realIndexes.empty();
}

// Salvages one table as salvageTable promises, every entry its rows call
// for held: what an index needs whose stored keys the engine cannot confirm
// by digests alone.
DatabaseSalvage::Table salvageTableHeld(Database& database, const CatalogEntry& entry,
                                        const std::map<RowPointer, std::string>& dropped) {
  const TableDefinition& definition = database.definition(entry);
  const std::string object = "table '" + entry.name + "'";
  DatabaseSalvage::Table table;
  table.entry = &entry;
  table.repair.table = entry.name;

  IndexBuilders indexes(database, definition);
  salvageRows(database, definition, dropped, indexes.columnsRead(), table,
              [&](const SalvagedRow& row, const std::vector<Value>& values) {
                for (auto& builder : indexes.builders)
                  if (builder) builder->add(values, row.listedAt);
              });
  table.needsRepair = !table.repair.faults.empty();
  std::optional<std::string> uniqueViolation;
  auto built = buildEntries(indexes, table, uniqueViolation);
  if (!table.needsRepair) table.needsRepair = indexesDisagree(database, definition, table.kept, built, indexes);
  if (!table.needsRepair) return table;

  if (uniqueViolation)
    throw Error(ErrorKind::Corrupt, object + ": the rows kept break a unique index: " + *uniqueViolation);
  rebuildIndexes(database, definition, object, built, indexes, table);
  return table;
}

// What the streamed salvage gathers of one index from the rows kept: the
// entries they call for as set digests, of all of them and of those of the
// rows kept unchanged, and the entries of the rows the salvage changed.
struct StreamedIndex {
  std::unique_ptr<IndexKeyEncoder> encoder;  // none: its keys cannot be computed
  EntrySetDigest fromRows;
  EntrySetDigest fromUnchangedRows;
  std::vector<IndexEntry> ofChangedRows;
};

// Promises: `visit` given each entry of `index`'s stored tree that stands
// for a row `table` keeps unchanged, the first of each row in tree order;
// Error as the walk of the tree gives it.
void forEachKeptStoredEntry(Database& database, PageNumber root, const DatabaseSalvage::Table& table,
                            const IndexEntrySink& visit) {
  std::vector<bool> met(table.kept.size());
  IndexTree::walk(database.file(), database.format(), root, [&](const IndexEntryView& entry) {
    const std::optional<std::uint64_t> rank = table.kept.rankOf(entry.row);
    if (!rank || met[*rank] || table.changedRows.contains(entry.row)) return;
    met[*rank] = true;
    visit(entry);
  });
}

// Promises: `visit` given the entries a repair rebuilds an index with from
// its stored tree (`root`): each first stored entry of a row `table` keeps
// unchanged, with `changed` (the entries of the rows the salvage changed, in
// Jet's order) merged in; the number of stored entries given.
std::uint64_t forEachMergedEntry(Database& database, PageNumber root, const DatabaseSalvage::Table& table,
                                 const std::vector<IndexEntry>& changed, const IndexEntrySink& visit) {
  std::size_t next = 0;
  std::uint64_t streamed = 0;
  forEachKeptStoredEntry(database, root, table, [&](const IndexEntryView& entry) {
    for (; next < changed.size() && inJetOrder(changed[next], entry); ++next) visit(changed[next]);
    visit(entry);
    ++streamed;
  });
  for (; next < changed.size(); ++next) visit(changed[next]);
  return streamed;
}

// Requires: `rebuilt` streamed from the stored tree of a unique index of
// `definition`.
// Promises: the first two neighbouring entries of the rebuilt index that
// share a key, one of them a row the salvage changed, as buildEntries names
// them (rows whose indexed values are all null may share one); else none.
std::optional<std::string> keyAChangedRowShares(Database& database, const TableDefinition& definition,
                                                const IndexKeyEncoder& encoder, std::size_t realIndex,
                                                const DatabaseSalvage::Table& table,
                                                const DatabaseSalvage::RebuiltIndex& rebuilt) {
  const std::vector<Value> nulls(definition.columns().size());
  const std::optional<Bytes> allNullKey =
      encoder.allNull(nulls) ? std::optional<Bytes>(encoder.encode(nulls)) : std::nullopt;
  std::optional<std::string> shared;
  IndexEntry previous;
  bool first = true;
  forEachMergedEntry(database, *rebuilt.storedRoot, table, rebuilt.entries, [&](const IndexEntryView& entry) {
    if (!shared && !first && sameKey(entry.key, previous.key) && previous.key != allNullKey &&
        (table.changedRows.contains(previous.row) || table.changedRows.contains(entry.row)))
      shared = "index " + std::to_string(realIndex) + ": " + rowText(previous.row) + " and " + rowText(entry.row) +
               " share a key, one of them with a long value emptied";
    previous.key.assign(entry.key.begin(), entry.key.end());
    previous.row = entry.row;
    first = false;
  });
  return shared;
}

// Promises: whether the index's stored entries agree with its rows
// (index_agreement.h) as far as digests tell: true when they do, false when
// they do not, nothing when only a comparison of the keys themselves can
// tell (a key the engine computes may differ from Access's unproven).
std::optional<bool> agreesByDigests(Database& database, const RealIndex& index, const RowSet& kept,
                                    const StreamedIndex& streamed) {
  EntrySetDigest stored;
  bool namesNoRow = false;
  try {
    IndexTree::walk(database.file(), database.format(), index.rootPage, [&](const IndexEntryView& entry) {
      if (!kept.contains(entry.row)) namesNoRow = true;
      stored.add(entry.row, keyDigest(entry.key));
    });
  } catch (const Error&) {
    return false;  // a tree that cannot be read
  }
  if (namesNoRow) return false;
  if (!streamed.encoder || stored == streamed.fromRows) return true;
  return std::nullopt;
}

// Promises: the index rebuilt from its stored tree, each row kept unchanged
// keeping its first stored entry, when those entries are in Jet's order and
// hold exactly the keys the engine computes for their rows (which a repair
// keeping stored keys would give); else nothing.
std::optional<DatabaseSalvage::RebuiltIndex> rebuiltFromStoredTree(Database& database, const RealIndex& index,
                                                                   const DatabaseSalvage::Table& table,
                                                                   StreamedIndex& streamed) {
  if (!streamed.encoder) return std::nullopt;
  EntrySetDigest kept;
  std::uint64_t count = 0;
  IndexEntry last;
  bool inOrder = true;
  try {
    forEachKeptStoredEntry(database, index.rootPage, table, [&](const IndexEntryView& entry) {
      if (count++ > 0 && !inJetOrder(last, entry)) inOrder = false;
      kept.add(entry.row, keyDigest(entry.key));
      last.key.assign(entry.key.begin(), entry.key.end());
      last.row = entry.row;
    });
  } catch (const Error&) {
    return std::nullopt;
  }
  if (!inOrder || kept != streamed.fromUnchangedRows) return std::nullopt;
  std::sort(streamed.ofChangedRows.begin(), streamed.ofChangedRows.end(), inJetOrder);
  return DatabaseSalvage::RebuiltIndex{std::move(streamed.ofChangedRows), index.rootPage, count};
}

// Salvages one table: its rows but those `dropped` names, and, when it
// needs repair, how each index is rebuilt from them. The rows are read
// once, their entries digested rather than held; an index whose agreement
// or whose rebuilding the digests cannot settle has the table salvaged
// again, every entry held (salvageTableHeld). Either way the outcome is the
// same.
DatabaseSalvage::Table salvageTable(Database& database, const CatalogEntry& entry,
                                    const std::map<RowPointer, std::string>& dropped,
                                    DatabaseSalvage::Entries entries) {
  if (entries == DatabaseSalvage::Entries::AlwaysHeld) return salvageTableHeld(database, entry, dropped);
  const TableDefinition& definition = database.definition(entry);
  const auto& realIndexes = definition.realIndexes();
  DatabaseSalvage::Table table;
  table.entry = &entry;
  table.repair.table = entry.name;

  std::vector<StreamedIndex> indexes(realIndexes.size());
  std::vector<std::size_t> columnsRead;
  for (std::size_t i = 0; i < realIndexes.size(); ++i) {
    try {
      indexes[i].encoder = std::make_unique<IndexKeyEncoder>(database.format(), definition, realIndexes[i]);
      addColumns(columnsRead, indexes[i].encoder->valuesRead());
    } catch (const Error&) {
      // The index is held to its entries' rows alone.
    }
  }
  Bytes key;
  salvageRows(database, definition, dropped, columnsRead, table,
              [&](const SalvagedRow& row, const std::vector<Value>& values) {
                const bool changed = !row.emptiedColumns.empty();
                for (std::size_t i = 0; i < indexes.size(); ++i) {
                  StreamedIndex& index = indexes[i];
                  if (!index.encoder) continue;
                  if (realIndexes[i].ignoresNulls() && index.encoder->allNull(values)) continue;
                  index.encoder->encodeInto(values, key);
                  index.fromRows.add(row.listedAt, keyDigest(key));
                  if (changed) {
                    index.ofChangedRows.push_back(IndexEntry{key, row.listedAt});
                  } else {
                    index.fromUnchangedRows.add(row.listedAt, keyDigest(key));
                  }
                }
              });
  table.needsRepair = !table.repair.faults.empty();
  for (std::size_t i = 0; i < realIndexes.size() && !table.needsRepair; ++i) {
    const std::optional<bool> agrees = agreesByDigests(database, realIndexes[i], table.kept, indexes[i]);
    if (!agrees) return salvageTableHeld(database, entry, dropped);
    table.needsRepair = !*agrees;
  }
  if (!table.needsRepair) return table;

  for (std::size_t i = 0; i < realIndexes.size(); ++i) {
    std::optional<DatabaseSalvage::RebuiltIndex> rebuilt =
        rebuiltFromStoredTree(database, realIndexes[i], table, indexes[i]);
    if (!rebuilt) return salvageTableHeld(database, entry, dropped);
    table.repair.keysComputed += rebuilt->entries.size();
    table.rebuiltIndexes.push_back(std::move(*rebuilt));
  }
  // Only a row whose long value the salvage emptied can break a unique
  // index anew (Access lets other rows share a key, and they keep it).
  for (std::size_t i = 0; i < realIndexes.size() && !table.changedRows.empty(); ++i) {
    if (!realIndexes[i].isUnique()) continue;
    const auto shared = keyAChangedRowShares(database, definition, *indexes[i].encoder, i, table, table.rebuiltIndexes[i]);
    if (shared)
      throw Error(ErrorKind::Corrupt, "table '" + entry.name + "': the rows kept break a unique index: " + *shared);
  }
  table.repair.indexesRebuilt = !realIndexes.empty();
  return table;
}

}  // namespace

DatabaseSalvage DatabaseSalvage::build(Database& database, Entries entries) {
  DatabaseSalvage salvage;
  // Without its rows nothing can be named, so nothing kept (a file cut
  // short before its catalog's data page loses them all). The copy's catalog
  // is written as its own table: without the row that describes it there
  // is none.
  if (database.catalog().entries().empty())
    throw Error(ErrorKind::Corrupt,
                "the catalog cannot be read: every row of it is lost, and with them the name of every object");
  const auto tables = database.tables(true);
  if (std::none_of(tables.begin(), tables.end(),
                   [](const CatalogEntry* entry) { return entry->definitionPage() == kCatalogPage; }))
    throw Error(ErrorKind::Corrupt, "the catalog cannot be read: the row describing it is lost");
  // Lost tables first: their catalog rows are left out of the catalog's.
  std::map<RowPointer, std::string> dropped;
  for (const CatalogEntry* entry : tables) {
    try {
      (void)database.definition(*entry);
    } catch (const Error& error) {
      salvage.loseTable(*entry, error.what(), dropped);
    }
  }
  salvage.loseTablesWithBrokenComplexColumns(database, dropped);
  for (const CatalogEntry* entry : tables) {
    const PageNumber page = entry->definitionPage();
    if (salvage.tables_.contains(page) || dropped.contains(entry->row)) continue;
    const std::map<RowPointer, std::string> none;
    salvage.tables_.emplace(page, salvageTable(database, *entry, page == kCatalogPage ? dropped : none, entries));
    salvage.order_.push_back(page);
  }
  salvage.loseObjectsWhoseCatalogRowsAreLost(database, dropped);
  for (const auto& [row, message] : dropped) salvage.droppedCatalogRows_.insert(row);
  salvage.pageOneMadeAnew_ = !holdsPageOneMaps(database.file(), database.format());
  return salvage;
}

std::optional<DatabaseSalvage> DatabaseSalvage::forRepair(Database& database, const std::vector<Fault>& faults) {
  if (faults.empty()) return std::nullopt;
  DatabaseSalvage salvage = build(database);
  if (!salvage.repairsAnything() && !database.truncation()) return std::nullopt;
  return salvage;
}

void DatabaseSalvage::loseTable(const CatalogEntry& entry, const std::string& why,
                                std::map<RowPointer, std::string>& dropped) {
  TableRepair lost;
  lost.table = entry.name;
  lost.lost = true;
  lost.faults.push_back({entry.definitionPage(), std::nullopt, why});
  lostTables_.push_back(std::move(lost));
  dropped.emplace(entry.row, "the catalog row of table '" + entry.name + "', which is lost, is dropped");
}

void DatabaseSalvage::loseObjectsWhoseCatalogRowsAreLost(Database& database,
                                                          std::map<RowPointer, std::string>& dropped) {
  const RowSet& catalogRowsKept = tables_.at(kCatalogPage).kept;
  for (const CatalogEntry& entry : database.catalog().entries()) {
    if (catalogRowsKept.contains(entry.row) || dropped.contains(entry.row)) continue;
    const PageNumber page = entry.definitionPage();
    if (!entry.isTable() || !tables_.contains(page)) {
      dropped.emplace(entry.row, "");  // the catalog's salvage names the row lost
      continue;
    }
    if (page == kCatalogPage)
      throw Error(ErrorKind::Corrupt, "the catalog cannot be read: the row describing it is lost");
    tables_.erase(page);
    order_.erase(std::find(order_.begin(), order_.end(), page));
    loseTable(entry, "its catalog row is lost", dropped);
  }
}

void DatabaseSalvage::loseTablesWithBrokenComplexColumns(Database& database,
                                                         std::map<RowPointer, std::string>& dropped) {
  std::set<PageNumber> heldTables;
  std::vector<const CatalogEntry*> withComplexColumns;
  for (const CatalogEntry* entry : database.tables(true)) {
    if (dropped.contains(entry->row)) continue;
    heldTables.insert(entry->definitionPage());
    const auto& columns = database.definition(*entry).columns();
    if (std::any_of(columns.begin(), columns.end(), [](const Column& c) { return c.type() == ColumnType::Complex; }))
      withComplexColumns.push_back(entry);
  }
  if (withComplexColumns.empty()) return;

  // The ties as far as MSysComplexColumns can still be read; without it,
  // every complex column has lost its tie.
  std::optional<ComplexTies> ties;
  std::string tiesLost = "the database has no MSysComplexColumns";
  if (const CatalogEntry* complexColumns = database.catalog().findTable("MSysComplexColumns");
      complexColumns && !dropped.contains(complexColumns->row)) {
    try {
      const TableDefinition& definition = database.definition(*complexColumns);
      ties.emplace(definition);
      LongValueReader longValues(database.file(), database.format());
      const RowReader reader(database.format(), definition, database.header().codePage(), longValues);
      TableSalvage(database, definition).forEachRow(
          [&](const SalvagedRow& row) { ties->add(reader.decode(row.bytes)); });
    } catch (const Error& error) {
      ties.reset();
      tiesLost = std::string("MSysComplexColumns cannot be read: ") + error.what();
    }
  }
  for (const CatalogEntry* entry : withComplexColumns) {
    for (const Column& column : database.definition(*entry).columns()) {
      if (column.type() != ColumnType::Complex) continue;
      const std::vector<std::string> problems =
          ties ? ties->problemsOf(column, entry->definitionPage(), heldTables) : std::vector{tiesLost};
      if (!problems.empty()) {
        loseTable(*entry, "its complex column '" + column.name + "' cannot be copied: " + problems.front(), dropped);
        break;
      }
    }
  }
}

const DatabaseSalvage::Table& DatabaseSalvage::table(PageNumber definitionPage) const {
  auto found = tables_.find(definitionPage);
  if (found == tables_.end())
    throw Error(ErrorKind::Internal, "page " + std::to_string(definitionPage) + " holds no table");
  return found->second;
}

void DatabaseSalvage::forEachRebuiltEntry(Database& database, PageNumber definitionPage, std::size_t realIndex,
                                          const IndexEntrySink& visit) const {
  const Table& held = table(definitionPage);
  const RebuiltIndex& index = held.rebuiltIndexes.at(realIndex);
  if (!index.storedRoot) {
    for (const IndexEntry& entry : index.entries) visit(entry);
    return;
  }
  // The stored entries come in Jet's order, as the salvage found them.
  if (forEachMergedEntry(database, *index.storedRoot, held, index.entries, visit) != index.storedEntries)
    throw Error(ErrorKind::Corrupt, "index " + std::to_string(realIndex) + " of table '" + held.repair.table +
                                        "' changed after the repair read it");
}

bool DatabaseSalvage::repairsAnything() const {
  return pageOneMadeAnew_ || !lostTables_.empty() ||
         std::any_of(tables_.begin(), tables_.end(), [](const auto& table) { return table.second.needsRepair; });
}

CompactionReport DatabaseSalvage::report(std::vector<Fault> faults) const {
  CompactionReport report;
  report.faults = std::move(faults);
  report.pageOneMadeAnew = pageOneMadeAnew_;
  for (PageNumber page : order_) {
    const Table& table = tables_.at(page);
    if (table.needsRepair) report.tables.push_back(table.repair);
  }
  report.tables.insert(report.tables.end(), lostTables_.begin(), lostTables_.end());
  return report;
}

}  // namespace morvane::jet
