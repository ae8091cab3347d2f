/*
 * Checks a compacted copy against its source database through the plan it was made from, and
 * throws an Error at the first difference. verifyCopy goes from the header and page count to the
 * catalog, then takes the tables one by one: definition, rows, indexes. Source row pointers,
 * object ids and index keys are mapped through the plan before they are compared, since the copy
 * numbers its pages anew. The row pass returns the positions it met in the copy, and the index
 * pass uses that list to prove that entries point at live rows.
 */
#include "copy_verifier.h"

#include <algorithm>
#include <cstring>

#include "index_tree.h"

namespace morvane::jet {

namespace {

[[noreturn]] void differ(const std::string& what) { throw Error("the copy differs from the source: " + what); }

// Values compare by their stored bits for floating point, so that a NaN
// read back equals itself.
bool sameValue(const Value& a, const Value& b) {
  // The alternatives must match first: std::get below throws when b holds another type than a.
  if (a.index() != b.index()) return false;
  // Comparing bits is also stricter than == in one case: 0.0 and -0.0 count as different.
  if (const auto* x = std::get_if<float>(&a)) return std::memcmp(x, &std::get<float>(b), sizeof *x) == 0;
  if (const auto* x = std::get_if<double>(&a)) return std::memcmp(x, &std::get<double>(b), sizeof *x) == 0;
  if (const auto* x = std::get_if<DateTime>(&a))
    return std::memcmp(&x->days, &std::get<DateTime>(b).days, sizeof x->days) == 0;
  return a == b;
}

bool sameColumn(const Column& a, const Column& b) {
  return a.name == b.name && a.typeCode == b.typeCode && a.number == b.number && a.id == b.id &&
         a.varIndex == b.varIndex && a.fixedOffset == b.fixedOffset && a.length == b.length && a.flags == b.flags &&
         a.extFlags == b.extFlags && a.precision == b.precision && a.scale == b.scale && a.codePage == b.codePage &&
         a.sortOrder == b.sortOrder;
}

// Compares what a compaction carries over unchanged. Page numbers, such as an index's root page,
// are left out because they may differ in the copy.
void verifyDefinition(const std::string& table, const TableDefinition& source, const TableDefinition& copy) {
  if (source.rowCount() != copy.rowCount() || source.autoNumberSeed() != copy.autoNumberSeed() ||
      source.tableType() != copy.tableType())
    differ("table '" + table + "': its row count, autonumber seed or type");
  // The sizes are compared first because this form of std::equal takes its length from the source
  // alone and would read past the end of a shorter copy.
  if (source.columns().size() != copy.columns().size() ||
      !std::equal(source.columns().begin(), source.columns().end(), copy.columns().begin(), sameColumn))
    differ("table '" + table + "': its columns");
  if (source.realIndexes().size() != copy.realIndexes().size() ||
      source.logicalIndexes().size() != copy.logicalIndexes().size())
    differ("table '" + table + "': its indexes");
  for (std::size_t i = 0; i < source.realIndexes().size(); ++i) {
    const RealIndex& a = source.realIndexes()[i];
    const RealIndex& b = copy.realIndexes()[i];
    const bool sameColumns = a.columns.size() == b.columns.size() &&
                             std::equal(a.columns.begin(), a.columns.end(), b.columns.begin(),
                                        [](const IndexColumn& x, const IndexColumn& y) {
                                          return x.columnNumber == y.columnNumber && x.ascending == y.ascending;
                                        });
    if (!sameColumns || a.flags != b.flags) differ("table '" + table + "': index " + std::to_string(i));
  }
  for (std::size_t i = 0; i < source.logicalIndexes().size(); ++i) {
    const LogicalIndex& a = source.logicalIndexes()[i];
    const LogicalIndex& b = copy.logicalIndexes()[i];
    if (a.name != b.name || a.number != b.number || a.realIndex != b.realIndex || a.kind != b.kind ||
        a.relatedIndex != b.relatedIndex || a.cascadeUpdates != b.cascadeUpdates ||
        a.cascadeDeletes != b.cascadeDeletes)
      differ("table '" + table + "': index '" + a.name + "'");
  }
}

// Promises: the copy's live rows, where index entries point at them, in
// the order met (which is ascending).
std::vector<RowPointer> verifyRows(Database& source, Database& copy, const CompactionPlan& plan,
                                   const std::string& table, const TableDefinition& sourceDefinition,
                                   const TableDefinition& copyDefinition) {
  const auto& idColumns = plan.objectIdColumns(sourceDefinition.page());
  auto sourceRows = source.rows(sourceDefinition);
  auto copyRows = copy.rows(copyDefinition);
  std::vector<RowPointer> positions;
  // Both cursors advance once per turn, so a shorter side shows up at once: with 3 source rows and
  // 2 in the copy, the third turn gets true against false.
  for (std::size_t n = 0;; ++n) {
    const bool more = sourceRows->next();
    if (more != copyRows->next()) differ("table '" + table + "' has a different number of rows");
    if (!more) break;
    const std::string where = "table '" + table + "', row " + std::to_string(n + 1);
    if (copyRows->position() != plan.newRow(sourceRows->position())) differ(where + " moved");
    std::vector<Value> expected = sourceRows->values();
    // The source row still holds the old object ids, so they are mapped before the comparison. A
    // value in such a column that is not a 64-bit integer is compared as it is.
    for (std::size_t column : idColumns)
      if (auto* id = std::get_if<std::int64_t>(&expected[column]))
        *id = plan.newObjectId(static_cast<std::int32_t>(*id));
    const std::vector<Value> actual = copyRows->values();
    if (!std::equal(expected.begin(), expected.end(), actual.begin(), actual.end(), sameValue))
      differ(where + " has different values");
    positions.push_back(copyRows->position());
  }
  return positions;
}

void verifyIndexes(Database& source, Database& copy, const CompactionPlan& plan, const std::string& table,
                   const TableDefinition& sourceDefinition, const TableDefinition& copyDefinition,
                   const std::vector<RowPointer>& liveRows) {
  for (std::size_t i = 0; i < sourceDefinition.realIndexes().size(); ++i) {
    const std::string where = "table '" + table + "', index " + std::to_string(i);
    const IndexTree sourceTree =
        IndexTree::read(source.file(), source.format(), sourceDefinition.realIndexes()[i].rootPage);
    const IndexTree copyTree = IndexTree::read(copy.file(), copy.format(), copyDefinition.realIndexes()[i].rootPage);
    // Equal counts are what allow e to index both entry lists below.
    if (sourceTree.entries().size() != copyTree.entries().size()) differ(where + " has a different number of entries");
    for (std::size_t e = 0; e < sourceTree.entries().size(); ++e) {
      const IndexEntry& a = sourceTree.entries()[e];
      const IndexEntry& b = copyTree.entries()[e];
      // rewriteKey edits in place, so it works on a copy and the source tree's entry stays as
      // read.
      Bytes key = a.key;
      plan.rewriteKey(sourceDefinition, i, key);
      if (key != b.key) differ(where + ", entry " + std::to_string(e + 1) + " has a different key");
      if (b.row != plan.newRow(a.row)) differ(where + ", entry " + std::to_string(e + 1) + " names another row");
      // A pointer can agree with the plan and still name a row the cursor never returned. If the
      // row pass listed only rows 0 and 1 of a page, an entry for row 2 stops here. The binary
      // search depends on liveRows being ascending.
      if (!std::binary_search(liveRows.begin(), liveRows.end(), b.row))
        differ(where + ", entry " + std::to_string(e + 1) + " names no live row");
    }
  }
}

}  // namespace

void verifyCopy(Database& source, Database& copy, const CompactionPlan& plan) {
  const Header& a = source.header();
  const Header& b = copy.header();
  // Formats are compared by address, so both headers must refer to the same Format object, not
  // merely to equal ones.
  if (&a.format() != &b.format() || a.codePage() != b.codePage() || a.sortOrder() != b.sortOrder() ||
      a.encodingKey() != b.encodingKey())
    differ("its format, code page, sort order or encoding");
  if (copy.file().pageCount() != plan.newPageCount()) differ("its page count");

  const auto& sourceEntries = source.catalog().entries();
  const auto& copyEntries = copy.catalog().entries();
  if (sourceEntries.size() != copyEntries.size()) differ("its catalog has a different number of objects");
  for (std::size_t i = 0; i < sourceEntries.size(); ++i) {
    const CatalogEntry& x = sourceEntries[i];
    const CatalogEntry& y = copyEntries[i];
    // Only the object's own id goes through the plan; parentId has to be the same number in both
    // catalogs.
    if (x.name != y.name || x.type != y.type || x.flags != y.flags || x.parentId != y.parentId ||
        plan.newObjectId(x.id) != y.id)
      differ("catalog object '" + x.name + "'");
  }

  const auto sourceTables = source.tables(true);
  const auto copyTables = copy.tables(true);
  // Tables are paired by position, which relies on the catalog comparison above having matched the
  // entries in order.
  for (std::size_t t = 0; t < sourceTables.size(); ++t) {
    const std::string& name = sourceTables[t]->name;
    const TableDefinition& sourceDefinition = source.definition(*sourceTables[t]);
    const TableDefinition& copyDefinition = copy.definition(*copyTables[t]);
    verifyDefinition(name, sourceDefinition, copyDefinition);
    const auto liveRows = verifyRows(source, copy, plan, name, sourceDefinition, copyDefinition);
    verifyIndexes(source, copy, plan, name, sourceDefinition, copyDefinition, liveRows);
  }
}

}  // namespace morvane::jet
