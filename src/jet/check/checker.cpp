#include "jet/checker.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "base/kept_thread.h"
#include "base/serial_worker.h"
#include "check/index_agreement.h"
#include "check/index_entry_comparison.h"
#include "read/complex_ties.h"
#include "storage/index_key.h"
#include "storage/header.h"
#include "storage/index_tree.h"
#include "storage/long_value.h"
#include "jet/page_ownership.h"
#include "storage/usage_map.h"
#include "jet/value_text.h"
#include "storage/row_reader.h"

namespace morvane::jet {

std::string Fault::text() const { return "page " + std::to_string(page) + ": " + object + ": " + message; }

namespace {

using Kind = PageOwnership::Kind;

// The entries a table's rows call for in an index, as a set digest, and the
// key of rows whose indexed values are all null, when there are such rows.
struct RowEntries {
  EntrySetDigest entries;
  std::optional<Bytes> allNullKey;
};

// What keying a table's rows gathers of one index: its encoder (none once
// the rows cannot be judged; shared with the rows walked apart, which key
// with it on threads of their own) and the entries the rows call for.
struct KeyedIndex {
  std::shared_ptr<const IndexKeyEncoder> encoder;
  RowEntries rows;
};

// What the index rule needs of one index, gathered while the ownership walk
// reads its tree and its table's rows, so that neither is read again: the
// tree's pages, its entries as a set digest, the entries out of order, the
// first keys neighbouring entries share; and the entries the rows call for,
// computed as the comparison entry by entry computes them
// (index_entry_comparison.h).
struct IndexFindings {
  bool treeRead = false;
  std::vector<PageNumber> pages;
  EntrySetDigest stored;
  std::vector<PageNumber> outOfOrder;  // the leaf page of each entry out of order
  IndexEntry previous;
  bool first = true;
  // The first two different keys that neighbouring entries share, each with
  // what a note says of it: the first is the one to report, unless it is
  // the key of rows whose indexed values are all null.
  std::optional<Bytes> sharedKeys[2];
  std::string sharedTexts[2];
  KeyedIndex keyed;
};

// Gathers the IndexFindings of every real index of every table as the
// ownership walk goes (PageOwnership::Visitor).
class IndexRuleWalk : public PageOwnership::Visitor {
 public:
  // `keyThreads`: the keys a table's rows call for are computed on up to
  // that many threads of their own while the walk reads on, each keying
  // some of the table's indexes, for each table whose indexed columns need
  // nothing but its rows' bytes (no long value, no calculated column), as
  // threads can be had.
  IndexRuleWalk(Database& database, unsigned keyThreads)
      : database_(database), unread_(database.file(), database.format()) {
    for (unsigned i = 0; i < keyThreads; ++i) {
      auto worker = SerialWorker::start(kBatchesWaiting);
      if (!worker) break;
      workers_.push_back(std::move(worker));
    }
  }

  // Requires: the walk over, before findings() and rowEntries() are asked.
  // Promises: every row handed over keyed; what keying one threw (no Error:
  // a row that cannot be keyed leaves its index unjudged) rethrown.
  void finishRows() { drain(); }

  // Promises: what was gathered of the table's index `index`; nothing when
  // its tree was never read whole.
  const IndexFindings* findings(const TableDefinition& table, std::size_t index) const {
    const auto found = tables_.find(table.page());
    if (found == tables_.end() || index >= found->second.indexes.size()) return nullptr;
    const IndexFindings& findings = found->second.indexes[index];
    return findings.treeRead ? &findings : nullptr;
  }
  // Promises: what the table's rows call for in its index `index`; nothing
  // when they cannot be judged (a row that cannot be read, a key the engine
  // cannot compute).
  const RowEntries* rowEntries(const TableDefinition& table, std::size_t index) const {
    const auto found = tables_.find(table.page());
    if (found == tables_.end() || !found->second.rowsJudged) return nullptr;
    const IndexFindings& findings = found->second.indexes.at(index);
    return findings.keyed.encoder ? &findings.keyed.rows : nullptr;
  }

  void tableBegins(const TableDefinition& table) override {
    // The rows handed over of the tables before are keyed while this one is
    // walked, but for a table walked again (its findings begin anew).
    if (tables_.contains(table.page()))
      drain();
    else
      handBatch();
    TableFindings& found = tables_[table.page()];
    found = TableFindings{};
    treeSide_ = LastWalked{table.page(), &found};
    found.indexes.resize(table.realIndexes().size());
    std::vector<bool> read(table.columns().size());
    for (std::size_t i = 0; i < table.realIndexes().size(); ++i) {
      IndexFindings& index = found.indexes[i];
      try {
        index.keyed.encoder = std::make_shared<IndexKeyEncoder>(database_.format(), table, table.realIndexes()[i]);
      } catch (const Error&) {
        continue;
      }
      for (std::size_t column : index.keyed.encoder->valuesRead()) read.at(column) = true;
    }
    for (std::size_t column = 0; column < read.size(); ++column)
      if (read[column]) found.columnsRead.push_back(column);
    const bool needsOnlyRows = std::none_of(found.columnsRead.begin(), found.columnsRead.end(), [&](std::size_t c) {
      return table.columns()[c].isLongValue() || table.columns()[c].isCalculated();
    });
    // Rows of few columns for each index are read quickly and their index
    // trees slowly: with one thread to key on, the thread walking the trees
    // is busy enough, and keying beside would only take turns with it.
    const bool rowsOutweighTrees =
        table.columns().size() >= kColumnsPerIndexKeyedBeside * table.realIndexes().size();
    std::vector<std::size_t> keyed;  // the indexes whose keys the rows can give
    for (std::size_t i = 0; i < found.indexes.size(); ++i)
      if (found.indexes[i].keyed.encoder) keyed.push_back(i);
    const bool beside = !workers_.empty() && needsOnlyRows && !keyed.empty() &&
                        (rowsOutweighTrees || workers_.size() > 1);
    // Keyed in line, one share keys every index; beside, the indexes are
    // dealt out among as many shares as there are threads.
    const std::size_t shares = beside ? std::min(workers_.size(), keyed.size()) : 1;
    found.shares.resize(shares);
    for (std::size_t k = 0; k < keyed.size(); ++k) found.shares[k % shares].indexes.push_back(keyed[k]);
    for (KeyShare& share : found.shares) {
      std::vector<bool> shareRead(table.columns().size());
      for (std::size_t i : share.indexes)
        for (std::size_t column : found.indexes[i].keyed.encoder->valuesRead()) shareRead.at(column) = true;
      for (std::size_t column = 0; column < shareRead.size(); ++column)
        if (shareRead[column]) share.columnsRead.push_back(column);
    }
    if (beside)
      found.besideReader =
          std::make_unique<RowReader>(database_.format(), table, database_.header().codePage(), unread_);
  }

  void entry(const TableDefinition& table, std::size_t i, const IndexEntryView& entry) override {
    IndexFindings& index = treesOf(table).indexes.at(i);
    if (!index.first && !inJetOrder(index.previous, entry)) index.outOfOrder.push_back(entry.leafPage);
    if (!index.first && table.realIndexes()[i].isUnique() && sameKey(entry.key, index.previous.key)) {
      for (std::size_t k = 0; k < 2; ++k) {
        if (index.sharedKeys[k] && sameKey(*index.sharedKeys[k], entry.key)) break;
        if (index.sharedKeys[k]) continue;
        index.sharedKeys[k] = Bytes(entry.key.begin(), entry.key.end());
        index.sharedTexts[k] = "a unique index has the same key (" + hexText(entry.key) + ") for " +
                               rowText(index.previous.row) + " and " + rowText(entry.row);
        break;
      }
    }
    index.stored.add(entry.row, keyDigest(entry.key));
    index.previous.key.assign(entry.key.begin(), entry.key.end());
    index.previous.row = entry.row;
    index.previous.leafPage = entry.leafPage;
    index.first = false;
  }

  void treeRead(const TableDefinition& table, std::size_t i, const std::vector<PageNumber>& pages) override {
    IndexFindings& index = treesOf(table).indexes.at(i);
    index.treeRead = true;
    index.pages = pages;
  }

  void fieldsRead(const TableDefinition& table, std::vector<bool>& read) override {
    for (std::size_t column : walked(table, rowSide_).columnsRead) read.at(column) = true;
  }

  void row(const TableDefinition& table, const RowCursor& cursor, const std::vector<RowField>* fields) override {
    TableFindings& found = walked(table, rowSide_);
    if (!found.rowsJudged) return;
    if (found.besideReader)
      handOver(found, table, cursor.position(), cursor.bytes(), fields != nullptr);
    else
      keyRow([&found](std::size_t i) -> KeyedIndex& { return found.indexes[i].keyed; }, found.shares.front(), table,
             cursor.position(), cursor.bytes(), cursor.reader(), fields);
  }

  void longValueBegins(const TableDefinition&, std::size_t, std::uint32_t) override {}
  void longValuePart(const TableDefinition&, std::size_t, ByteView) override {}
  void longValueEnds(const TableDefinition&, std::size_t) override {}

  void rowsUnreadable(const TableDefinition& table) override {
    drain();
    walked(table, rowSide_).rowsJudged = false;
  }

  // Rows walked apart are keyed on the thread that walks them, every index
  // in one share.
  std::unique_ptr<RowsApart> rowsApart(const TableDefinition& table) override {
    return std::make_unique<KeyedApart>(table, walked(table, rowSide_));
  }
  void joinRows(const TableDefinition& table, std::unique_ptr<RowsApart> apart) override {
    const auto& keyed = static_cast<const KeyedApart&>(*apart);
    TableFindings& found = walked(table, rowSide_);
    if (!keyed.judged) found.rowsJudged = false;
    for (std::size_t i = 0; i < found.indexes.size(); ++i) {
      KeyedIndex& index = found.indexes[i].keyed;
      const KeyedIndex& part = keyed.indexes[i];
      if (!index.encoder) continue;
      if (!part.encoder) {
        index.encoder.reset();
        continue;
      }
      index.rows.entries.join(part.rows.entries);
      if (!index.rows.allNullKey) index.rows.allNullKey = part.rows.allNullKey;
    }
  }

 private:
  // Some of a table's indexes, keyed row after row by one thread, with the
  // row's values, fields and the key being encoded: their buffers reused
  // row after row.
  struct KeyShare {
    std::vector<std::size_t> indexes;
    std::vector<std::size_t> columnsRead;  // by those indexes, ascending
    std::vector<Value> values;
    std::vector<bool> failed;
    Bytes key;
    std::vector<RowField> fields;  // of the row being keyed beside the walk
  };
  struct TableFindings {
    std::vector<IndexFindings> indexes;
    std::vector<std::size_t> columnsRead;  // by any index, ascending
    bool rowsJudged = true;
    // One share keyed in line, or one for each thread keying beside.
    std::vector<KeyShare> shares;
    // For a table whose rows are keyed beside the walk: a reader of its
    // rows' bytes that never reads a long value (unread_).
    std::unique_ptr<RowReader> besideReader;
  };

  // The rows of one run of a table's pages, walked apart: their entries
  // and the indexes they could not key, joined to the table's in order.
  struct KeyedApart : RowsApart {
    KeyedApart(const TableDefinition& definition, const TableFindings& found) : table(definition) {
      indexes.resize(found.indexes.size());
      for (std::size_t i = 0; i < found.indexes.size(); ++i) {
        indexes[i].encoder = found.indexes[i].keyed.encoder;
        if (indexes[i].encoder) share.indexes.push_back(i);
      }
      share.columnsRead = found.columnsRead;
    }
    void row(const RowCursor& cursor, const std::vector<RowField>* fields) override {
      if (!judged) return;
      keyRow([this](std::size_t i) -> KeyedIndex& { return indexes[i]; }, share, table, cursor.position(),
             cursor.bytes(), cursor.reader(), fields);
    }
    void rowsUnreadable() override { judged = false; }

    const TableDefinition& table;
    KeyShare share;
    std::vector<KeyedIndex> indexes;  // by real index
    bool judged = true;
  };

  // Rows of one table handed over to be keyed beside the walk, their bytes
  // end to end.
  struct HandedRows {
    TableFindings* found = nullptr;
    const TableDefinition* table = nullptr;
    Bytes bytes;
    struct Row {
      RowPointer position;
      std::size_t at = 0;
      std::size_t size = 0;
      bool split = false;  // the walk could split it
    };
    std::vector<Row> rows;
  };
  static constexpr std::size_t kBatchBytes = 256 * 1024;
  static constexpr std::size_t kColumnsPerIndexKeyedBeside = 4;
  static constexpr std::size_t kBatchesWaiting = 2;

  // Promises: the row copied into the batch being gathered, the batch
  // handed over once full.
  void handOver(TableFindings& found, const TableDefinition& table, RowPointer position, ByteView bytes,
                bool split) {
    if (batch_ && batch_->found != &found) handBatch();
    if (!batch_) batch_ = std::make_shared<HandedRows>(HandedRows{&found, &table, {}, {}});
    batch_->rows.push_back({position, batch_->bytes.size(), bytes.size(), split});
    batch_->bytes.insert(batch_->bytes.end(), bytes.begin(), bytes.end());
    if (batch_->bytes.size() >= kBatchBytes) handBatch();
  }
  // Promises: the batch handed to the thread of each of its table's
  // shares, which read it at once.
  void handBatch() {
    if (!batch_) return;
    const std::shared_ptr<const HandedRows> batch = std::move(batch_);
    for (std::size_t j = 0; j < batch->found->shares.size(); ++j) {
      workers_[j]->hand([batch, &share = batch->found->shares[j]] {
        TableFindings& found = *batch->found;
        const RowReader& reader = *found.besideReader;
        for (const HandedRows::Row& row : batch->rows) {
          const ByteView bytes = ByteView(batch->bytes).subspan(row.at, row.size);
          bool split = row.split;
          if (split) {
            try {
              reader.splitColumns(bytes, share.columnsRead, share.fields);
            } catch (const Error&) {
              split = false;
            }
          }
          keyRow([&found](std::size_t i) -> KeyedIndex& { return found.indexes[i].keyed; }, share, *batch->table,
                 row.position, bytes, reader, split ? &share.fields : nullptr);
        }
      });
    }
  }
  // Promises: every row handed over keyed (rethrowing as finishRows()).
  void drain() {
    if (workers_.empty()) return;
    handBatch();
    std::exception_ptr failed;
    for (const auto& worker : workers_) {
      try {
        worker->finish();
      } catch (...) {
        if (!failed) failed = std::current_exception();
      }
    }
    if (failed) std::rethrow_exception(failed);
  }

  // Requires: `indexAt(i)` the KeyedIndex of the table's real index `i`.
  // Promises: the entries the row calls for added to the digests of the
  // share's indexes; an index whose key the row cannot give left unjudged.
  template <class IndexAt>
  static void keyRow(IndexAt&& indexAt, KeyShare& share, const TableDefinition& table, RowPointer position,
                     ByteView bytes, const RowReader& reader, const std::vector<RowField>* fields) {
    // Each column is decoded once for every index of the share; a column
    // that cannot be decoded leaves unjudged only the indexes that read it.
    std::vector<Value>& values = share.values;
    std::vector<bool>& failed = share.failed;
    values.resize(table.columns().size());
    failed.assign(table.columns().size(), false);
    for (std::size_t column : share.columnsRead) {
      try {
        if (fields)
          reader.decodeFieldInto(table.columns()[column], (*fields)[column], values[column]);
        else
          values[column] = std::move(reader.decodeColumns(bytes, {column})[column]);
      } catch (const Error&) {
        failed[column] = true;
      }
    }
    for (std::size_t i : share.indexes) {
      KeyedIndex& index = indexAt(i);
      if (!index.encoder) continue;
      const std::vector<std::size_t>& read = index.encoder->valuesRead();
      if (std::any_of(read.begin(), read.end(), [&](std::size_t column) { return failed[column]; })) {
        index.encoder.reset();
        continue;
      }
      try {
        const bool allNull = index.encoder->allNull(values);
        if (allNull && table.realIndexes()[i].ignoresNulls()) continue;
        Bytes& key = share.key;
        index.encoder->encodeInto(values, key);
        index.rows.entries.add(position, keyDigest(key));
        if (allNull && !index.rows.allNullKey) index.rows.allNullKey = key;  // the same for every such row
      } catch (const Error&) {
        index.encoder.reset();
      }
    }
  }

  // The table one side of the walk (its index trees, or its rows) was last
  // handed, once it was handed one: each side keeps its own, as the two can
  // be walked at once.
  struct LastWalked {
    PageNumber page = 0;
    TableFindings* findings = nullptr;  // tables_'s entry of `page`
  };

  // Requires: tableBegins(table) was called. Promises: its findings, the
  // side's last table found without a search (the walk hands one table's
  // entries, or rows, in a row).
  TableFindings& walked(const TableDefinition& table, LastWalked& side) {
    if (!side.findings || table.page() != side.page) side = LastWalked{table.page(), &tables_.at(table.page())};
    return *side.findings;
  }
  // Requires: tableBegins(table) was called. Promises: its findings, for
  // its trees' entries, found without writing anything: the trees of a
  // table can be read on several threads at once.
  TableFindings& treesOf(const TableDefinition& table) {
    return treeSide_.findings && table.page() == treeSide_.page ? *treeSide_.findings : tables_.at(table.page());
  }

  Database& database_;
  LongValueReader unread_;  // the long values of a table keyed beside: none are read
  std::map<PageNumber, TableFindings> tables_;
  LastWalked treeSide_;
  LastWalked rowSide_;
  std::shared_ptr<HandedRows> batch_;  // being gathered
  // Last, so that they end first: their tasks reach the findings above.
  std::vector<std::unique_ptr<SerialWorker>> workers_;
};

// Hands what the walk reads to two visitors, in turn.
class BothVisitors : public PageOwnership::Visitor {
 public:
  BothVisitors(PageOwnership::Visitor& first, PageOwnership::Visitor& second) : first_(first), second_(second) {}

  void tableBegins(const TableDefinition& table) override {
    first_.tableBegins(table);
    second_.tableBegins(table);
  }
  void entry(const TableDefinition& table, std::size_t index, const IndexEntryView& entry) override {
    first_.entry(table, index, entry);
    second_.entry(table, index, entry);
  }
  void treeRead(const TableDefinition& table, std::size_t index, const std::vector<PageNumber>& pages) override {
    first_.treeRead(table, index, pages);
    second_.treeRead(table, index, pages);
  }
  void fieldsRead(const TableDefinition& table, std::vector<bool>& read) override {
    first_.fieldsRead(table, read);
    second_.fieldsRead(table, read);
  }
  void row(const TableDefinition& table, const RowCursor& cursor, const std::vector<RowField>* fields) override {
    first_.row(table, cursor, fields);
    second_.row(table, cursor, fields);
  }
  void longValueBegins(const TableDefinition& table, std::size_t column, std::uint32_t length) override {
    first_.longValueBegins(table, column, length);
    second_.longValueBegins(table, column, length);
  }
  void longValuePart(const TableDefinition& table, std::size_t column, ByteView part) override {
    first_.longValuePart(table, column, part);
    second_.longValuePart(table, column, part);
  }
  void longValueEnds(const TableDefinition& table, std::size_t column) override {
    first_.longValueEnds(table, column);
    second_.longValueEnds(table, column);
  }
  void rowsUnreadable(const TableDefinition& table) override {
    first_.rowsUnreadable(table);
    second_.rowsUnreadable(table);
  }
  // Rows are walked apart only when both visitors take them so.
  std::unique_ptr<RowsApart> rowsApart(const TableDefinition& table) override {
    auto both = std::make_unique<BothApart>();
    both->first = first_.rowsApart(table);
    if (!both->first) return nullptr;
    both->second = second_.rowsApart(table);
    if (!both->second) return nullptr;
    return both;
  }
  void joinRows(const TableDefinition& table, std::unique_ptr<RowsApart> apart) override {
    auto& both = static_cast<BothApart&>(*apart);
    first_.joinRows(table, std::move(both.first));
    second_.joinRows(table, std::move(both.second));
  }

 private:
  struct BothApart : RowsApart {
    void row(const RowCursor& cursor, const std::vector<RowField>* fields) override {
      first->row(cursor, fields);
      second->row(cursor, fields);
    }
    void rowsUnreadable() override {
      first->rowsUnreadable();
      second->rowsUnreadable();
    }
    std::unique_ptr<RowsApart> first;
    std::unique_ptr<RowsApart> second;
  };

  PageOwnership::Visitor& first_;
  PageOwnership::Visitor& second_;
};

// Promises: true when the index's tree was read whole and the digests the
// walk gathered do not show that it holds exactly the entries its rows call
// for: it is to be compared with its rows entry by entry.
bool toCompareEntryByEntry(const IndexRuleWalk& walk, const TableDefinition& definition, std::size_t i) {
  const IndexFindings* tree = walk.findings(definition, i);
  if (!tree) return false;
  const RowEntries* rows = walk.rowEntries(definition, i);
  return !(rows && rows->entries == tree->stored);
}

std::string indexObjectName(std::size_t i, const std::string& object) {
  return "index " + std::to_string(i) + " of " + object;
}

// What comparing one index entry by entry found, or what it threw.
struct EntryComparison {
  std::vector<Fault> faults;
  std::vector<Fault> notes;
  std::exception_ptr failed;
};

// Requires: `openings` the database and other openings of its file that
// nothing else reads meanwhile; `indexes` of `definition`, to compare.
// Promises: each of `indexes` compared entry by entry, as many at once as
// there are openings, on threads beside this one (fewer when threads cannot
// be had), by its place in `indexes`. What a comparison finds is the same
// whatever its bounds, so each holds its share of them: together they hold
// what one does alone.
std::vector<EntryComparison> compareBeside(const std::vector<Database*>& openings, const PageOwnership& ownership,
                                           const TableDefinition& definition, const std::vector<std::size_t>& indexes,
                                           const std::string& object, bool withNotes) {
  std::vector<EntryComparison> found(indexes.size());
  EntryComparisonBounds bounds;
  const std::size_t shares = openings.size();
  bounds.rowPageRanges = std::max<std::size_t>(1, bounds.rowPageRanges / shares);
  bounds.entriesHeldAtOnce = std::max<std::uint64_t>(1, bounds.entriesHeldAtOnce / shares);
  bounds.keyDigestsHeldAtOnce = std::max<std::uint64_t>(1, bounds.keyDigestsHeldAtOnce / shares);
  // Each opening compares the next index no other has taken.
  std::atomic<std::size_t> next{0};
  auto compare = [&](Database& opening) {
    for (std::size_t k = next++; k < indexes.size(); k = next++) {
      EntryComparison& comparison = found[k];
      try {
        compareIndexEntryByEntry(opening, ownership, definition, definition.realIndexes()[indexes[k]], object,
                                 indexObjectName(indexes[k], object), comparison.faults,
                                 withNotes ? &comparison.notes : nullptr, bounds);
      } catch (...) {
        comparison.failed = std::current_exception();
      }
    }
  };
  std::vector<KeptThread> beside;
  for (std::size_t t = 1; t < openings.size(); ++t) {
    try {
      beside.emplace_back([&compare, opening = openings[t]] { compare(*opening); });
    } catch (const std::system_error&) {
      break;  // fewer openings compare them all
    }
  }
  compare(*openings.front());
  for (KeptThread& thread : beside) thread.join();
  return found;
}

// An index is sound when its tree can be read, in order, within its usage
// map, and holds exactly the entries its rows call for. That is settled
// first by comparing set digests of the two, gathered by the ownership walk
// (IndexRuleWalk), which holds neither in memory; only an index found to
// disagree is compared entry by entry (compareIndexEntryByEntry, in bounded
// memory too), several such of a table at once on the openings the walk read
// its trees from. In a sound index a unique index's
// shared key shows as two neighbouring entries.
void checkIndexes(Database& database, const PageOwnership& ownership, const IndexRuleWalk& walk,
                  const TableDefinition& definition, const std::string& object, std::vector<Fault>& faults,
                  std::vector<Fault>* notes, CheckWork& work, const WalkReading& reading) {
  std::vector<std::size_t> compared;
  for (std::size_t i = 0; i < definition.realIndexes().size(); ++i)
    if (toCompareEntryByEntry(walk, definition, i)) compared.push_back(i);
  std::vector<Database*> openings{&database};
  for (Database* opening : reading.treeReaders)
    if (openings.size() < compared.size()) openings.push_back(opening);
  std::vector<EntryComparison> comparedBeside;
  if (openings.size() > 1)
    comparedBeside = compareBeside(openings, ownership, definition, compared, object, notes != nullptr);
  std::size_t nextCompared = 0;
  for (std::size_t i = 0; i < definition.realIndexes().size(); ++i) {
    const RealIndex& index = definition.realIndexes()[i];
    const std::string indexObject = indexObjectName(i, object);
    if (notes)
      if (auto why = IndexKeyEncoder::refusal(database.format(), definition, index))
        notes->push_back({definition.page(), indexObject, "keys not verified: " + *why});
    // Entries' faults count only when the whole tree could be read.
    const IndexFindings* tree = walk.findings(definition, i);
    if (!tree) continue;  // already reported by the ownership walk
    const RowEntries* rows = walk.rowEntries(definition, i);
    try {
      UsageMap map = UsageMap::read(database.file(), database.format(), index.ownedMap);
      for (PageNumber page : tree->pages)
        if (!map.contains(page)) faults.push_back({page, indexObject, "index page missing from the index's usage map"});
    } catch (const Error&) {
      // already reported by the ownership walk
    }
    for (PageNumber page : tree->outOfOrder) faults.push_back({page, indexObject, "index entry out of order"});
    if (!toCompareEntryByEntry(walk, definition, i)) {
      // The first shared key, unless rows whose indexed values are all null
      // share it (they may): then the first other one.
      const bool firstIsAllNull = tree->sharedKeys[0] && *tree->sharedKeys[0] == rows->allNullKey;
      const std::size_t shared = firstIsAllNull ? 1 : 0;
      if (tree->sharedKeys[shared] && notes)
        notes->push_back({definition.page(), indexObject, tree->sharedTexts[shared] + kKeptAsItIs});
      continue;
    }
    ++work.indexesComparedEntryByEntry;
    if (comparedBeside.empty()) {
      compareIndexEntryByEntry(database, ownership, definition, index, object, indexObject, faults, notes);
      continue;
    }
    EntryComparison& found = comparedBeside.at(nextCompared++);
    if (found.failed) std::rethrow_exception(found.failed);
    faults.insert(faults.end(), found.faults.begin(), found.faults.end());
    if (notes) notes->insert(notes->end(), found.notes.begin(), found.notes.end());
  }
}

void checkComplexColumns(Database& database, std::vector<Fault>& faults) {
  const CatalogEntry* complexColumns = database.catalog().findTable("MSysComplexColumns");
  std::set<PageNumber> tablePages;
  for (const CatalogEntry* table : database.tables(true)) tablePages.insert(table->definitionPage());
  std::optional<ComplexTies> ties;
  for (const CatalogEntry* table : database.tables(true)) {
    const TableDefinition* definition = nullptr;
    try {
      definition = &database.definition(*table);
    } catch (const Error&) {
      continue;  // already reported by the ownership walk
    }
    for (const Column& column : definition->columns()) {
      if (column.type() != ColumnType::Complex) continue;
      const std::string object = "column '" + column.name + "' of table '" + table->name + "'";
      if (!complexColumns) {
        faults.push_back({definition->page(), object, "a complex column, but the database has no MSysComplexColumns"});
        continue;
      }
      if (!ties) {
        try {
          const TableDefinition& tiesDefinition = database.definition(*complexColumns);
          ties.emplace(tiesDefinition);
          for (auto rows = database.rows(tiesDefinition); rows->next();) ties->add(rows->values());
        } catch (const Error& error) {
          faults.push_back({complexColumns->definitionPage(), "table 'MSysComplexColumns'", error.what()});
          return;
        }
      }
      for (const std::string& problem : ties->problemsOf(column, table->definitionPage(), tablePages))
        faults.push_back({definition->page(), object, problem});
    }
  }
}

// The global map on page 1 marks free pages; one that marks a page in use
// free lets a writer take that page for something else. (An unreadable
// page 1 is the ownership walk's to report.) A compaction mends it: the
// copy's global map marks free only the pages past its end.
void checkGlobalMap(Database& database, const PageOwnership& ownership, std::vector<Fault>& faults) {
  if (!holdsPageOneMaps(database.file(), database.format())) return;
  const UsageMap free = UsageMap::read(database.file(), database.format(), RowPointer{kGlobalUsageMapPage, 0});
  std::size_t inUse = 0;
  PageNumber first = 0;
  for (PageNumber page : free.pages()) {
    if (ownership.owner(page).kind == PageOwnership::Kind::None) continue;
    if (inUse++ == 0) first = page;
  }
  if (inUse > 0)
    faults.push_back({kGlobalUsageMapPage, "global usage map",
                      std::to_string(inUse) + " pages in use are marked free (the first: page " +
                          std::to_string(first) + ", of " + ownership.owner(first).object + ")"});
}

// Promises: true when a data page no object owns names the table and
// holds a live row: a page its map may have lost.
bool holdsUnmappedRows(Database& database, const PageOwnership& ownership, const TableDefinition& definition) {
  for (PageNumber page = 0; page < ownership.pageCount(); ++page) {
    if (ownership.owner(page).kind != Kind::None) continue;
    try {
      const DataPage data(database.format(), database.file().page(page));
      if (!data.holdsRowsOf(definition.page()) || !data.rowTableFits()) continue;
      for (unsigned row = 0; row < data.rowCount(); ++row)
        if (!data.slot(row).deleted) return true;
    } catch (const Error&) {
      continue;  // a page that cannot be read holds nothing a reader finds
    }
  }
  return false;
}

}  // namespace

std::vector<Fault> checkDatabase(Database& database, std::vector<Fault>* notes, PageOwnership* walked,
                                 PageOwnership::Visitor* alsoVisits, const WalkReading& reading, CheckWork* work) {
  std::vector<Fault> faults;
  CheckWork done;
  if (const auto& truncation = database.truncation())
    faults.push_back({database.file().pageCount(), "the file", *truncation});
  IndexRuleWalk indexRule(database, reading.keyThreads);
  std::optional<BothVisitors> both;
  if (alsoVisits) both.emplace(indexRule, *alsoVisits);
  PageOwnership ownership = PageOwnership::build(
      database,
      [&faults](PageNumber page, const std::string& object, const std::string& message) {
        faults.push_back({page, object, message});
      },
      both ? static_cast<PageOwnership::Visitor*>(&*both) : &indexRule, reading);
  indexRule.finishRows();
  for (const CatalogEntry* table : database.tables(true)) {
    const std::string object = "table '" + table->name + "'";
    const TableDefinition* definition = nullptr;
    try {
      definition = &database.definition(*table);
    } catch (const Error&) {
      continue;  // already reported by the ownership walk
    }
    const std::uint64_t rows = ownership.liveRows(definition->page());
    const std::size_t faultsBefore = faults.size();
    checkIndexes(database, ownership, indexRule, *definition, object, faults, notes, done, reading);
    if (!table->isSystem() && definition->rowCount() != rows) {
      Fault mismatch{definition->page(), object,
                     "row count " + std::to_string(definition->rowCount()) + " but " + std::to_string(rows) + " rows"};
      // Rows the count has and the maps do not are lost only where a page
      // holding them, an index naming them or a fault of the table's pages
      // shows it.
      auto namesTable = [&](const Fault& fault) { return fault.object.ends_with(object); };
      const bool rowsLost = definition->rowCount() > rows &&
                            (std::any_of(faults.begin(), faults.end(), namesTable) ||
                             holdsUnmappedRows(database, ownership, *definition));
      if (rowsLost)
        faults.insert(faults.begin() + static_cast<std::ptrdiff_t>(faultsBefore), std::move(mismatch));
      else if (notes)
        notes->push_back(std::move(mismatch));
    }
  }
  checkComplexColumns(database, faults);
  checkGlobalMap(database, ownership, faults);
  if (walked) *walked = std::move(ownership);
  if (work) *work = done;
  return faults;
}

}  // namespace morvane::jet
