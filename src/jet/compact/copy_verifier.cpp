#include "compact/copy_verifier.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string_view>

#include "storage/index_tree.h"
#include "jet/row_cursor.h"
#include "storage/row_reader.h"
#include "storage/header.h"

namespace morvane::jet {

namespace {

[[noreturn]] void differ(const std::string& what) {
  throw Error(ErrorKind::Internal, "the copy differs from the source: " + what);
}

// Values compare by their stored bits for floating point, so that a NaN
// read back equals itself.
bool sameValue(const Value& a, const Value& b) {
  if (a.index() != b.index()) return false;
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

// Requires: `a` the source's field of `column`, `b` the copy's, each read
// with its own file's long values.
// Promises: true when the copy stores what the source stored. The copy keeps
// a field's bytes unchanged but for a long value's row pointer (its data
// moved, so the data is compared instead) and an object id (mapped, so
// compared as the mapped value).
bool sameField(const Column& column, bool holdsObjectId, const CompactionPlan& plan, const RowReader& sourceReader,
               const RowField& a, LongValueReader& sourceLongValues, const RowReader& copyReader, const RowField& b,
               LongValueReader& copyLongValues) {
  if (a.present != b.present || a.isNull != b.isNull) return false;
  if (holdsObjectId) {
    Value expected = sourceReader.decodeField(column, a);
    if (auto* id = std::get_if<std::int64_t>(&expected)) *id = plan.newObjectId(static_cast<std::int32_t>(*id));
    return sameValue(expected, copyReader.decodeField(column, b));
  }
  if (a.bytes.size() != b.bytes.size()) return false;
  if (!column.isLongValue() || a.bytes.empty() || readLongValueField(a.bytes).kind == LongValueKind::Inline)
    return std::equal(a.bytes.begin(), a.bytes.end(), b.bytes.begin());
  // A long value's field but for its row pointer (bytes 4 to 8, long_value.h).
  const auto pointer = a.bytes.begin() + 4, pointerEnd = a.bytes.begin() + 8;
  if (!std::equal(a.bytes.begin(), pointer, b.bytes.begin()) ||
      !std::equal(pointerEnd, a.bytes.end(), b.bytes.begin() + 8))
    return false;
  return sourceLongValues.read(a.bytes) == copyLongValues.read(b.bytes);
}

// Promises: the copy's live rows, where index entries point at them, in
// the order met (which is ascending). The source's rows are read in the
// order the plan gave the copy, the copy's as a reader lists them.
std::vector<RowPointer> verifyRows(Database& source, Database& copy, const CompactionPlan& plan,
                                   const std::string& table, const TableDefinition& sourceDefinition,
                                   const TableDefinition& copyDefinition) {
  const auto& idColumns = plan.objectIdColumns(sourceDefinition.page());
  std::vector<bool> holdsObjectId(sourceDefinition.columns().size());
  for (std::size_t column : idColumns) holdsObjectId.at(column) = true;
  const std::vector<RowPointer>& sourceRows = plan.rowsInCopyOrder(sourceDefinition.page());
  LongValueReader sourceLongValues(source.file(), source.format());
  const RowReader sourceReader(source.format(), sourceDefinition, source.header().codePage(), sourceLongValues);
  LongValueReader copyLongValues(copy.file(), copy.format());
  const RowReader copyReader(copy.format(), copyDefinition, copy.header().codePage(), copyLongValues);
  auto copyRows = copy.rows(copyDefinition);
  std::vector<RowPointer> positions;
  for (std::size_t n = 0;; ++n) {
    const bool more = n < sourceRows.size();
    if (more != copyRows->next()) differ("table '" + table + "' has a different number of rows");
    if (!more) break;
    auto where = [&] { return "table '" + table + "', row " + std::to_string(n + 1); };
    if (copyRows->position() != plan.newRow(sourceRows[n])) differ(where() + " moved");
    const Bytes stored = plan.rowBytes(source, sourceDefinition, sourceRows[n]);
    const std::vector<RowField> expected = sourceReader.split(stored);
    const std::vector<RowField> actual = copyRows->fields();
    for (std::size_t i = 0; i < expected.size(); ++i)
      if (!sameField(sourceDefinition.columns()[i], holdsObjectId[i], plan, sourceReader, expected[i],
                     sourceLongValues, copyReader, actual.at(i), copyLongValues))
        differ(where() + " has different values");
    positions.push_back(copyRows->position());
  }
  return positions;
}

// An order-independent digest of index entries (key and row): the count,
// and per entry two hashes of different families added up, so that the
// same entries give the same digest in any order and different ones a
// different digest but by a vanishingly unlikely accident.
class EntryDigest {
 public:
  void add(ByteView key, RowPointer row) {
    const std::uint64_t place = (std::uint64_t{row.page} << 8) | row.row;
    std::uint64_t fnv = 0xcbf29ce484222325;
    for (std::uint8_t byte : key) fnv = (fnv ^ byte) * 0x100000001b3;
    const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
    sums_[0] += mix(fnv ^ mix(place));
    sums_[1] += mix(std::hash<std::string_view>{}(bytes) + place * 0x9e3779b97f4a7c15);
    ++count_;
  }
  std::uint64_t count() const { return count_; }
  friend bool operator==(const EntryDigest&, const EntryDigest&) = default;

 private:
  // A bijective mixer: every input bit reaches every output bit.
  static std::uint64_t mix(std::uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9;
    x = (x ^ (x >> 27)) * 0x94d049bb133111eb;
    return x ^ (x >> 31);
  }

  std::uint64_t count_ = 0;
  std::uint64_t sums_[2] = {0, 0};
};

// Each tree is walked a leaf page at a time: the source's entries, keys and
// rows mapped, digested; the copy's digested and checked in order (mapped ids
// can reorder keys, so the source's order says nothing of the copy's).
void verifyIndexes(Database& source, Database& copy, const CompactionPlan& plan, const std::string& table,
                   const TableDefinition& sourceDefinition, const TableDefinition& copyDefinition,
                   const std::vector<RowPointer>& liveRows) {
  for (std::size_t i = 0; i < sourceDefinition.realIndexes().size(); ++i) {
    const std::string where = "table '" + table + "', index " + std::to_string(i);
    const bool keysHoldIds = !plan.objectIdColumns(sourceDefinition.page()).empty();
    EntryDigest expected;
    Bytes mappedKey;
    plan.forEachSourceEntry(source, sourceDefinition, i, [&](const IndexEntryView& entry) {
      if (!keysHoldIds) return expected.add(entry.key, plan.newRow(entry.row));
      mappedKey.assign(entry.key.begin(), entry.key.end());
      plan.rewriteKey(sourceDefinition, i, mappedKey);
      expected.add(mappedKey, plan.newRow(entry.row));
    });
    EntryDigest actual;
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
    if (expected.count() != actual.count()) differ(where + " has a different number of entries");
    if (expected != actual) differ(where + " holds different entries");
  }
}

}  // namespace

void verifyCopy(Database& source, Database& copy, const CompactionPlan& plan, std::uint32_t pageCount) {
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
    const auto liveRows = verifyRows(source, copy, plan, name, sourceDefinition, copyDefinition);
    verifyIndexes(source, copy, plan, name, sourceDefinition, copyDefinition, liveRows);
  }
}

}  // namespace morvane::jet
