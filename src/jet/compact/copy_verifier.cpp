#include "compact/copy_verifier.h"

#include <algorithm>
#include <map>

#include "storage/index_tree.h"
#include "jet/row_cursor.h"
#include "storage/row_reader.h"
#include "storage/header.h"

namespace morvane::jet {

namespace {

[[noreturn]] void differ(const std::string& what) {
  throw Error(ErrorKind::Internal, "the copy differs from the source: " + what);
}

bool sameColumn(const Column& a, const Column& b) {
  return a.name == b.name && a.typeCode == b.typeCode && a.number == b.number && a.id == b.id &&
         a.varIndex == b.varIndex && a.fixedOffset == b.fixedOffset && a.length == b.length && a.flags == b.flags &&
         a.extFlags == b.extFlags && a.precision == b.precision && a.scale == b.scale && a.codePage == b.codePage &&
         a.sortOrder == b.sortOrder;
}

// The copy's row count is the number of rows it holds, which a source may
// have let go stale; the rows themselves are compared elsewhere.
void verifyDefinition(const std::string& table, const TableDefinition& source, const TableDefinition& copy,
                      std::size_t rowsHeld) {
  if (copy.rowCount() != rowsHeld || source.autoNumberSeed() != copy.autoNumberSeed() ||
      source.tableType() != copy.tableType())
    differ("table '" + table + "': its row count, autonumber seed or type");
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
// the order met (which is ascending), when they are the rows the source's
// were digested as: in the same order, at the places the plan gave them,
// field by field the same.
std::vector<RowPointer> verifyRows(Database& copy, const CompactionPlan& plan, const std::string& table,
                                   const TableDefinition& sourceDefinition, const TableDefinition& copyDefinition,
                                   const RowsDigest& expected) {
  std::vector<bool> holdsObjectId(copyDefinition.columns().size());
  for (std::size_t column : plan.objectIdColumns(sourceDefinition.page())) holdsObjectId.at(column) = true;
  LongValueReader longValues(copy.file(), copy.format());
  RowsDigest actual;
  std::vector<RowPointer> positions;
  positions.reserve(expected.count());
  auto rows = copy.rows(copyDefinition);
  while (rows->next()) {
    actual.addRow(rows->position());
    const std::vector<RowField> fields = rows->fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const RowField& field = fields[i];
      if (!field.present || field.isNull || field.bytes.empty())
        actual.addField(field);
      else if (copyDefinition.columns()[i].isLongValue() && storedOutOfLine(field))
        actual.addLongValue(field, longValues.read(field.bytes));
      else if (holdsObjectId[i])
        actual.addObjectId(field, static_cast<std::int32_t>(readU32(field.bytes, 0, "object id")));
      else
        actual.addField(field);
    }
    positions.push_back(rows->position());
  }
  if (actual.count() != expected.count()) differ("table '" + table + "' has a different number of rows");
  if (actual != expected) differ("table '" + table + "': its rows differ from the source's");
  return positions;
}

// Each of the copy's trees is walked a leaf page at a time, its entries
// checked in order and naming live rows, and digested: they must be the
// source's entries, keys and rows mapped, as they were digested.
void verifyIndexes(Database& copy, const std::string& table, const TableDefinition& copyDefinition,
                   const std::vector<RowPointer>& liveRows, const std::vector<EntriesDigest>& expected) {
  for (std::size_t i = 0; i < copyDefinition.realIndexes().size(); ++i) {
    const std::string where = "table '" + table + "', index " + std::to_string(i);
    EntriesDigest actual;
    IndexEntry previous;
    IndexTree::walk(copy.file(), copy.format(), copyDefinition.realIndexes()[i].rootPage,
                    [&](const IndexEntryView& entry) {
                      auto at = [&] { return where + ", entry " + std::to_string(actual.count() + 1); };
                      if (actual.count() > 0 && inJetOrder(entry, previous)) differ(at() + " is out of order");
                      if (!std::binary_search(liveRows.begin(), liveRows.end(), entry.row))
                        differ(at() + " names no live row");
                      actual.add(entry.key, entry.row);
                      previous.key.assign(entry.key.begin(), entry.key.end());
                      previous.row = entry.row;
                    });
    const EntriesDigest none;
    const EntriesDigest& wanted = i < expected.size() ? expected[i] : none;
    if (wanted.count() != actual.count()) differ(where + " has a different number of entries");
    if (wanted != actual) differ(where + " holds different entries");
  }
}

}  // namespace

void verifyCopy(Database& source, Database& copy, const CompactionPlan& plan, std::uint32_t pageCount,
                const ExpectedCopy& expected) {
  const Header& a = source.header();
  const Header& b = copy.header();
  if (&a.format() != &b.format() || a.codePage() != b.codePage() || a.sortOrder() != b.sortOrder() ||
      a.encodingKey() != b.encodingKey())
    differ("its format, code page, sort order or encoding");
  if (copy.file().pageCount() != pageCount) differ("its page count");

  // Catalog entries compare by id: their order follows their rows' places.
  auto byId = [](const std::vector<CatalogEntry>& entries) {
    std::multimap<std::int32_t, const CatalogEntry*> sorted;
    for (const CatalogEntry& entry : entries) sorted.emplace(entry.id, &entry);
    return sorted;
  };
  std::multimap<std::int32_t, const CatalogEntry*> sourceEntries;
  for (const auto& [id, entry] : byId(source.catalog().entries()))
    if (!plan.dropsCatalogRow(entry->row)) sourceEntries.emplace(plan.newObjectId(id), entry);
  const auto copyEntries = byId(copy.catalog().entries());
  if (sourceEntries.size() != copyEntries.size())
    differ("its catalog has a different number of objects");
  auto y = copyEntries.begin();
  for (auto x = sourceEntries.begin(); x != sourceEntries.end(); ++x, ++y) {
    const CatalogEntry& was = *x->second;
    const CatalogEntry& is = *y->second;
    if (was.name != is.name || was.type != is.type || was.flags != is.flags || was.parentId != is.parentId ||
        x->first != y->first)
      differ("catalog object '" + was.name + "'");
  }

  for (const CatalogEntry* table : plan.tables()) {
    const std::string& name = table->name;
    const CatalogEntry* copyTable = copyEntries.find(plan.newObjectId(table->id))->second;
    const TableDefinition& sourceDefinition = source.definition(*table);
    const TableDefinition& copyDefinition = copy.definition(*copyTable);
    verifyDefinition(name, sourceDefinition, copyDefinition, plan.rowsInCopyOrder(sourceDefinition.page()).size());
    const auto digests = expected.find(sourceDefinition.page());
    if (digests == expected.end()) differ("table '" + name + "' was never written");
    const auto liveRows = verifyRows(copy, plan, name, sourceDefinition, copyDefinition, digests->second.rows);
    verifyIndexes(copy, name, copyDefinition, liveRows, digests->second.indexes);
  }
}

}  // namespace morvane::jet
