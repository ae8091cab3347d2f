#include "compact/copy_verifier.h"

#include <algorithm>
#include <map>

#include "jet/checker.h"
#include "jet/row_cursor.h"
#include "storage/index_tree.h"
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
  // The sizes are compared first because equal() walks the copy's columns by the source's count.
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

}  // namespace

CopyVerifier::CopyVerifier(Database& source, Database& copy, const CompactionPlan& plan, std::uint32_t pageCount,
                           ExpectedCopy expected) {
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
    const CatalogEntry* copyTable = copyEntries.find(plan.newObjectId(table->id))->second;
    const TableDefinition& sourceDefinition = source.definition(*table);
    const TableDefinition& copyDefinition = copy.definition(*copyTable);
    verifyDefinition(table->name, sourceDefinition, copyDefinition,
                     plan.rowCount(sourceDefinition.page()));
    const auto digests = expected.find(sourceDefinition.page());
    if (digests == expected.end()) differ("table '" + table->name + "' was never written");
    Table& held = tables_[copyDefinition.page()];
    held.name = table->name;
    held.expected = std::move(digests->second);
    held.expected.indexes.resize(sourceDefinition.realIndexes().size());
    held.holdsObjectId.resize(copyDefinition.columns().size());
    for (std::size_t column : plan.objectIdColumns(sourceDefinition.page())) held.holdsObjectId.at(column) = true;
    // The copy's columns are the source's (verifyDefinition).
    held.rewritable = plan.rewritableColumns(sourceDefinition);
    held.outOfLine.resize(copyDefinition.columns().size());
  }
}

void CopyVerifier::verify(Database& copy, const WalkReading& reading) {
  const std::vector<Fault> faults = checkDatabase(copy, nullptr, nullptr, this, reading);
  for (const auto& [page, table] : tables_) {
    const std::string where = "table '" + table.name + "'";
    if (!table.walked || !table.readable) differ(where + " cannot be read back whole");
    if (table.actual.rows.count() != table.expected.rows.count()) differ(where + " has a different number of rows");
    if (table.actual.rows != table.expected.rows) differ(where + ": its rows differ from the source's");
    for (std::size_t i = 0; i < table.expected.indexes.size(); ++i) {
      // A table walked has a digest per index of its definition, which is
      // the source's.
      const EntriesDigest& wanted = table.expected.indexes[i];
      const EntriesDigest& held = table.actual.indexes.at(i);
      if (held.count() != wanted.count()) differ(where + ", index " + std::to_string(i) + " has a different number of entries");
      if (held != wanted) differ(where + ", index " + std::to_string(i) + " holds different entries");
    }
  }
  if (!faults.empty())
    throw Error(ErrorKind::Corrupt, "the copy would carry a fault of the database: " + faults.front().text());
}

CopyVerifier::Table* CopyVerifier::tableOf(const TableDefinition& table, LastAsked& side) {
  if (side.page != table.page()) side = LastAsked{table.page(), heldTable(table.page())};
  return side.found;
}

CopyVerifier::Table* CopyVerifier::heldTable(PageNumber page) {
  const auto found = tables_.find(page);
  return found == tables_.end() ? nullptr : &found->second;
}

void CopyVerifier::tableBegins(const TableDefinition& table) {
  Table* held = tableOf(table, rowSide_);
  // Asked for by the trees' entries, which may come from several threads
  // at once: answered without a write.
  treeSide_ = LastAsked{table.page(), held};
  if (!held) return;
  held->actual = TableDigests{};
  held->actual.indexes.resize(table.realIndexes().size());
  held->walked = true;
  held->readable = true;
}

void CopyVerifier::entry(const TableDefinition& table, std::size_t index, const IndexEntryView& entry) {
  Table* held = treeSide_.page == table.page() ? treeSide_.found : heldTable(table.page());
  if (held) held->actual.indexes.at(index).add(entry.key, entry.row);
}

void CopyVerifier::treeRead(const TableDefinition&, std::size_t, const std::vector<PageNumber>&) {}

// Flags are only set here, so those the caller has already set stay.
void CopyVerifier::fieldsRead(const TableDefinition& table, std::vector<bool>& read) {
  if (const Table* held = tableOf(table, rowSide_))
    for (std::size_t column : held->rewritable) read.at(column) = true;
}

bool CopyVerifier::digestRow(const Table& held, const TableDefinition& table, const RowCursor& cursor,
                             const std::vector<RowField>* fields, RowsDigest& rows, std::vector<bool>& outOfLine) {
  if (!fields) return false;
  bool readable = true;
  rows.beginRow(cursor.position(), cursor.bytes());
  try {
    // Only these columns' fields differ from the source's bytes.
    for (std::size_t i : held.rewritable) {
      if (i >= fields->size()) break;
      outOfLine[i] = false;
      const RowField& field = (*fields)[i];
      if (!field.present || field.isNull || field.bytes.empty()) continue;
      if (table.columns()[i].isLongValue() && storedOutOfLine(field)) {
        rows.leaveOutLongValuePointer(field);
        outOfLine[i] = true;
      } else if (held.holdsObjectId[i]) {
        rows.setObjectId(field, static_cast<std::int32_t>(readU32(field.bytes, 0, "object id")));
      }
    }
  } catch (const Error&) {
    readable = false;
  }
  rows.endRow();
  return readable;
}

void CopyVerifier::row(const TableDefinition& table, const RowCursor& cursor, const std::vector<RowField>* fields) {
  Table* held = tableOf(table, rowSide_);
  if (held && !digestRow(*held, table, cursor, fields, held->actual.rows, held->outOfLine)) held->readable = false;
}

// A run's rows are whole runs of the rows' digest (RowsDigest::kPagesARun).
struct CopyVerifier::DigestedApart : RowsApart {
  DigestedApart(const Table* table, const TableDefinition& definition)
      : held(table), definition(definition), outOfLine(definition.columns().size()) {}
  void row(const RowCursor& cursor, const std::vector<RowField>* fields) override {
    if (held && !digestRow(*held, definition, cursor, fields, rows, outOfLine)) readable = false;
  }
  void rowsUnreadable() override { readable = false; }

  const Table* held;  // null for a table the copy must not hold
  const TableDefinition& definition;
  RowsDigest rows;
  std::vector<bool> outOfLine;
  bool readable = true;
};

std::unique_ptr<PageOwnership::Visitor::RowsApart> CopyVerifier::rowsApart(const TableDefinition& table) {
  return std::make_unique<DigestedApart>(tableOf(table, rowSide_), table);
}

void CopyVerifier::joinRows(const TableDefinition& table, std::unique_ptr<RowsApart> apart) {
  const auto& digested = static_cast<const DigestedApart&>(*apart);
  Table* held = tableOf(table, rowSide_);
  if (!held) return;
  held->actual.rows.join(digested.rows);
  if (!digested.readable) held->readable = false;
}

// Reads the flags row() left, so a long value's calls must come after its own row and before the
// next one.
RowsDigest* CopyVerifier::longValueDigest(const TableDefinition& table, std::size_t column) {
  Table* held = tableOf(table, rowSide_);
  return held && column < held->outOfLine.size() && held->outOfLine[column] ? &held->actual.rows : nullptr;
}

// The calls for one value must run in order, begin, parts, end, and not mix with another column's,
// as they share the digest's pending bytes.
void CopyVerifier::longValueBegins(const TableDefinition& table, std::size_t column, std::uint32_t length) {
  if (RowsDigest* rows = longValueDigest(table, column)) rows->beginLongValue(length);
}

void CopyVerifier::longValuePart(const TableDefinition& table, std::size_t column, ByteView part) {
  if (RowsDigest* rows = longValueDigest(table, column)) rows->addLongValuePart(part);
}

void CopyVerifier::longValueEnds(const TableDefinition& table, std::size_t column) {
  if (RowsDigest* rows = longValueDigest(table, column)) rows->endLongValue();
}

// Only marks the table; the error is raised by verify() once the check has returned.
void CopyVerifier::rowsUnreadable(const TableDefinition& table) {
  if (Table* held = tableOf(table, rowSide_)) held->readable = false;
}

}  // namespace morvane::jet
