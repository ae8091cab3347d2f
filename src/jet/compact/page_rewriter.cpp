#include "compact/page_rewriter.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/kept_thread.h"
#include "compact/page_spool.h"
#include "compact/source_beside.h"
#include "storage/index_tree_builder.h"
#include "storage/long_value_writer.h"
#include "storage/page_file.h"
#include "storage/table_definition_builder.h"
#include "jet/row_cursor.h"
#include "storage/header.h"
#include "storage/row_reader.h"

namespace morvane::jet {

PageRewriter::PageRewriter(Database& source, const CompactionPlan& plan, ExpectedCopy& expected)
    : source_(source), plan_(plan), expected_(expected) {}

void PageRewriter::mapMapPointer(std::span<std::uint8_t> bytes, std::size_t at) {
  const RowPointer source = readRowPointer(bytes, at, "a usage map pointer");
  if (source.page == 0) return;
  writeRowPointer(bytes, at, plan_.newMapRow(source));
}

void PageRewriter::mapPageNumber(std::span<std::uint8_t> bytes, std::size_t at, const char* what) {
  const PageNumber page = readU32(bytes, at, what);
  if (page != 0) writeU32(bytes, at, plan_.newNumber(page, what));
}

Bytes PageRewriter::rewriteMapPage(PageNumber number, const std::map<RowPointer, Bytes>& rows) {
  Bytes page = *source_.file().page(number);
  const DataPage data(source_.format(), source_.file().page(number));
  // Pages that hold usage maps name some object too, or nothing; keep what
  // they name when the copy has it.
  if (plan_.keeps(data.owner())) mapPageNumber(page, kPageOwnerOffset, "a data page");
  for (auto row = rows.lower_bound(RowPointer{number, 0}); row != rows.end() && row->first.page == number; ++row) {
    const RowSlot slot = data.slot(row->first.row);
    if (row->second.size() != std::size_t{slot.end} - slot.start)
      throw Error(ErrorKind::Internal, "a usage map changed size");
    std::copy(row->second.begin(), row->second.end(), page.begin() + slot.start);
  }
  return page;
}

PageNumber PageRewriter::rebuildIndex(const TableDefinition& definition, std::size_t realIndex, PageNumber firstPage,
                                      const PageSink& emit) {
  IndexTreeBuilder builder(source_.format(), plan_.newNumber(definition.page(), "an index"), firstPage, emit);
  EntriesDigest& digest = expectedIndexes(definition).at(realIndex);
  digest = EntriesDigest();
  if (!plan_.objectIdColumns(definition.page()).empty()) {
    // Mapped ids can change the order of keys: the whole index is sorted
    // again (only system tables hold ids, and they are small).
    std::vector<IndexEntry> entries = plan_.sourceEntries(source_, definition, realIndex);
    for (IndexEntry& entry : entries) {
      plan_.rewriteKey(definition, realIndex, entry.key);
      entry.row = plan_.newRow(entry.row);
      digest.add(entry.key, entry.row);
    }
    std::sort(entries.begin(), entries.end(), inJetOrder);
    for (const IndexEntry& entry : entries) builder.add(entry);
    return builder.finish();
  }
  copyEntries(source_, definition, realIndex, builder, digest);
  return builder.finish();
}

void PageRewriter::copyEntries(Database& source, const TableDefinition& definition, std::size_t realIndex,
                               IndexTreeBuilder& builder, EntriesDigest& digest) const {
  // The source's entries come in key order, and keys are copied as they
  // are; rows moved to new places can change the order only among the
  // entries of one key, which are sorted again a key at a time, unless the
  // rows keep their order in the copy (then nothing is held, however many
  // rows share a key).
  const bool rowsKeepOrder = plan_.keepsRowOrder(definition.page());
  Bytes key;
  std::vector<RowPointer> rows;
  auto addRowsOfKey = [&] {
    std::sort(rows.begin(), rows.end());
    for (RowPointer row : rows) builder.add(IndexEntryView{key, row});
    rows.clear();
  };
  auto copyEntry = [&](ByteView entryKey, RowPointer row) {
    digest.add(entryKey, row);
    if (rowsKeepOrder) {
      builder.add(IndexEntryView{entryKey, row});
      return;
    }
    if (!rows.empty() && !sameKey(key, entryKey)) addRowsOfKey();
    if (rows.empty()) key.assign(entryKey.begin(), entryKey.end());
    rows.push_back(row);
  };
  // Entries in key order name rows at random among the source's pages: their
  // places in the copy are looked up a batch at a time, so that the lookups
  // wait on memory together (CompactionPlan::newRows). The batch holds the
  // entries' keys end to end.
  Bytes batchKeys;
  std::vector<std::size_t> batchKeyEnds;
  std::vector<RowPointer> batchRows;
  std::vector<RowPointer> batchPlaces;
  auto copyBatch = [&] {
    batchPlaces.resize(batchRows.size());
    plan_.newRows(batchRows, batchPlaces);
    std::size_t start = 0;
    for (std::size_t i = 0; i < batchRows.size(); ++i) {
      copyEntry(ByteView(batchKeys).subspan(start, batchKeyEnds[i] - start), batchPlaces[i]);
      start = batchKeyEnds[i];
    }
    batchKeys.clear();
    batchKeyEnds.clear();
    batchRows.clear();
  };
  plan_.forEachSourceEntry(source, definition, realIndex, [&](const IndexEntryView& entry) {
    batchKeys.insert(batchKeys.end(), entry.key.begin(), entry.key.end());
    batchKeyEnds.push_back(batchKeys.size());
    batchRows.push_back(entry.row);
    if (batchRows.size() == kEntriesLookedUpTogether) copyBatch();
  });
  copyBatch();
  addRowsOfKey();
}

namespace {

// Data pages built beside the writer are written this many at a time.
constexpr std::size_t kDataPagesWrittenTogether = 32;

// A table's data pages [first, end) of the copy, built from its rows in the
// order the plan packed them, each row checked against the place the plan
// gave it, each page passed on once it is full.
class PlannedDataPages {
 public:
  // Requires: `finished` takes each page, in order.
  PlannedDataPages(const Format& format, PageNumber owner, PageNumber first, PageNumber end,
                   std::function<void(PageNumber, Bytes)> finished)
      : format_(format), owner_(owner), next_(first), end_(end), builder_(format), finished_(std::move(finished)) {}
  PlannedDataPages(const PlannedDataPages&) = delete;
  PlannedDataPages& operator=(const PlannedDataPages&) = delete;

  // Requires: the rows added in the plan's order, each as long as the row
  // the plan packed (the copy changes where a row's fields point, not its
  // size).
  // Promises: `row` on the page being built, or the next; Error (Internal)
  // when that is not `place`, where the plan put it.
  void add(RowPointer place, ByteView row) {
    if (!builder_.fits(row.size())) finishPage();
    if (place != RowPointer{next_, static_cast<std::uint8_t>(builder_.rowCount())})
      throw Error(ErrorKind::Internal, "table packing differs from its plan");
    builder_.add(row);
  }
  // Promises: the page being built and those after it finished (a page the
  // plan leaves empty included); Error as add() when the rows took more.
  void finish() {
    while (next_ < end_) finishPage();
  }

 private:
  void finishPage() {
    if (next_ >= end_) throw Error(ErrorKind::Internal, "table packing differs from its plan");
    finished_(next_++, builder_.finish(owner_));
    builder_ = DataPageBuilder(format_);
  }

  const Format& format_;
  const PageNumber owner_;
  PageNumber next_;  // the page being built
  const PageNumber end_;
  DataPageBuilder builder_;
  std::function<void(PageNumber, Bytes)> finished_;
};

}  // namespace

// The trees of one table built beside the writer. Each is built held (its
// first page unknown), its leaves set aside in a spool of its own; the
// threads take the trees in order, and so does the writer when it comes to
// place them and finds one not taken yet.
class PageRewriter::TreesUnderWay {
 public:
  TreesUnderWay(PageRewriter& rewriter, const TableDefinition& definition, const TreesBeside& beside)
      : rewriter_(rewriter), definition_(definition), beside_(beside), held_(definition.realIndexes().size()) {}
  // However the trees end (placed, or the writing failed), no thread
  // outlives what it reads: none takes a tree more, each ends the one it
  // builds.
  ~TreesUnderWay() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      nextToBuild_ = held_.size();
    }
    threads_.clear();  // each awaited
  }
  TreesUnderWay(const TreesUnderWay&) = delete;
  TreesUnderWay& operator=(const TreesUnderWay&) = delete;

  // Promises: a spool for each tree and up to `threads` threads begun, the
  // first tree left to the writer when `firstInPlace`; false, with nothing
  // begun, when a spool cannot be had.
  bool begin(unsigned threads, bool firstInPlace) {
    nextToBuild_ = firstInPlace ? 1 : 0;
    firstInPlace_ = firstInPlace;
    for (std::size_t i = nextToBuild_; i < held_.size(); ++i) {
      held_[i].spool = PageSpool::in(beside_.spoolFolder, rewriter_.source_.format().pageSize);
      if (!held_[i].spool) return false;
    }
    // Counted before the first thread starts taking trees.
    const std::size_t wanted = std::min<std::size_t>(threads, held_.size() - nextToBuild_);
    for (std::size_t i = 0; i < wanted; ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // fewer threads: the writer builds the rest
      }
    }
    return true;
  }

  // Requires: the trees before `realIndex` placed.
  // Promises: the tree placed from `next` and its pages passed to `emit`,
  // taken from the spool, or built there and then if no thread took it (or
  // its spool could not hold it); Error as building it met.
  PageRewriter::RebuiltTree place(std::size_t realIndex, PageNumber next, const PageSink& emit) {
    HeldTree& tree = held_[realIndex];
    if (realIndex == 0 && firstInPlace_) return rewriter_.rebuildTree(definition_, realIndex, next, emit);
    for (;;) {
      std::unique_lock<std::mutex> hold(mutex_);
      if (tree.built) break;
      if (nextToBuild_ == realIndex) {
        // Every tree before it is placed: built in place.
        ++nextToBuild_;
        hold.unlock();
        tree.spool.reset();
        return rewriter_.rebuildTree(definition_, realIndex, next, emit);
      }
      if (nextToBuild_ < held_.size()) {
        const std::size_t later = nextToBuild_++;
        hold.unlock();
        build(rewriter_.source_, definition_, later);
        continue;
      }
      changed_.wait(hold, [&] { return tree.built; });
      break;
    }
    if (tree.failed) std::rethrow_exception(tree.failed);
    if (tree.spoolFailed) {
      // The disk could not hold its leaves: built again, in place.
      tree = HeldTree{};
      return rewriter_.rebuildTree(definition_, realIndex, next, emit);
    }
    PageRewriter::RebuiltTree placed{next, next, 0};
    tree.builder->place(next, [&](PageNumber number, Bytes page) {
      emit(number, std::move(page));
      placed.end = number + 1;
    }, [&](std::size_t leaf) { return tree.spool->read(leaf); });
    placed.root = tree.builder->finish();
    rewriter_.expectedIndexes(definition_)[realIndex] = tree.digest;
    tree = HeldTree{};  // its leaves and its spool let go of
    return placed;
  }

 private:
  struct HeldTree {
    std::unique_ptr<PageSpool> spool;
    std::unique_ptr<IndexTreeBuilder> builder;
    EntriesDigest digest;
    bool spoolFailed = false;
    bool built = false;
    std::exception_ptr failed;
  };

  // Promises: the tree built held from `source` (the writer's opening or a
  // thread's own), marked built, with what it failed at.
  void build(Database& source, const TableDefinition& definition, std::size_t realIndex) {
    HeldTree& tree = held_[realIndex];
    std::exception_ptr failed;
    try {
      tree.builder = std::make_unique<IndexTreeBuilder>(
          source.format(), rewriter_.plan_.newNumber(definition.page(), "an index"), [&tree](Bytes page) {
            if (tree.spoolFailed) return;
            try {
              tree.spool->append(page);
            } catch (const Error&) {
              tree.spoolFailed = true;
            }
          });
      rewriter_.copyEntries(source, definition, realIndex, *tree.builder, tree.digest);
    } catch (...) {
      failed = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> hold(mutex_);
      tree.built = true;
      tree.failed = std::move(failed);
    }
    changed_.notify_all();
  }

  void work() {
    // A thread that cannot open the source builds nothing; the others, and
    // the writer, build what it would have.
    OpeningBeside opening;
    try {
      opening = openBeside(beside_.source);
    } catch (const Error&) {
      return;
    }
    for (;;) {
      std::size_t realIndex = 0;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        if (nextToBuild_ >= held_.size()) return;
        realIndex = nextToBuild_++;
      }
      build(*opening.source, definition_, realIndex);
    }
  }

  PageRewriter& rewriter_;
  const TableDefinition& definition_;
  const TreesBeside& beside_;
  std::vector<HeldTree> held_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t nextToBuild_ = 0;
  bool firstInPlace_ = false;
  std::vector<KeptThread> threads_;
};

void PageRewriter::EndTrees::operator()(TreesUnderWay* trees) const { delete trees; }

PageRewriter::TreesBegun PageRewriter::beginIndexes(const TableDefinition& definition, const TreesBeside* beside,
                                                    bool firstPageKnown) {
  const std::size_t count = definition.realIndexes().size();
  const std::size_t held = firstPageKnown && count > 0 ? count - 1 : count;
  const bool worthThreads = beside && beside->source.threads > 0 && beside->source.openings && held > 0 &&
                            plan_.objectIdColumns(definition.page()).empty() &&
                            plan_.rowCount(definition.page()) >= beside->rowsAtLeast;
  if (!worthThreads) return nullptr;
  TreesBegun trees(new TreesUnderWay(*this, definition, *beside));
  if (!trees->begin(beside->source.threads, firstPageKnown)) return nullptr;  // no file with no name where the copy is
  return trees;
}

std::vector<PageRewriter::RebuiltTree> PageRewriter::rebuildIndexes(const TableDefinition& definition,
                                                                    PageNumber firstPage, const PageSink& emit,
                                                                    TreesBegun underWay) {
  std::vector<RebuiltTree> trees;
  PageNumber next = firstPage;
  for (std::size_t i = 0; i < definition.realIndexes().size(); ++i) {
    trees.push_back(underWay ? underWay->place(i, next, emit) : rebuildTree(definition, i, next, emit));
    next = trees.back().end;
  }
  return trees;
}

PageRewriter::RebuiltTree PageRewriter::rebuildTree(const TableDefinition& definition, std::size_t realIndex,
                                                    PageNumber firstPage, const PageSink& emit) {
  RebuiltTree tree{firstPage, firstPage, 0};
  tree.root = rebuildIndex(definition, realIndex, firstPage, [&](PageNumber number, Bytes page) {
    emit(number, std::move(page));
    tree.end = number + 1;
  });
  return tree;
}

std::vector<EntriesDigest>& PageRewriter::expectedIndexes(const TableDefinition& definition) {
  std::vector<EntriesDigest>& digests = expected_[definition.page()].indexes;
  digests.resize(definition.realIndexes().size());
  return digests;
}

std::map<RowPointer, PageSet> PageRewriter::rewriteTableData(const TableDefinition& definition,
                                                             const PageSink& emit,
                                                             const std::function<PageNumber()>& allocate,
                                                             const DataBeside* beside) {
  const Format& format = source_.format();
  const PageNumber owner = plan_.newNumber(definition.page(), "a data page");
  const CompactionPlan::DataPages& pages = plan_.dataPages(definition.page());
  const auto& idColumns = plan_.objectIdColumns(definition.page());
  // The columns whose fields a row's bytes can change by. Only theirs are
  // split out (the source's check splits every row whole).
  const std::vector<std::size_t> rewritable = plan_.rewritableColumns(definition);
  if (beside && beside->source.threads > 0 && beside->source.openings && rewritable.empty() && pages.count > 0 &&
      pages.count >= beside->pagesAtLeast) {
    writeDataBeside(definition, *beside);
    return {};
  }
  LongValueReader longValues(source_.file(), format);
  const RowReader reader(format, definition, source_.header().codePage(), longValues);

  // One writer per long-value column map, made when a value needs it.
  std::map<RowPointer, std::unique_ptr<LongValueWriter>> writers;
  auto writerFor = [&](const Column& column) -> LongValueWriter& {
    const auto& maps = definition.longValueMaps();
    auto found = std::find_if(maps.begin(), maps.end(),
                              [&](const LongValueMaps& m) { return m.columnNumber == column.number; });
    if (found == maps.end() || found->owned.page == 0)
      throw Error(ErrorKind::Corrupt, "column '" + column.name + "' holds long values but has no usage map for them");
    auto& writer = writers[found->owned];
    if (!writer) writer = std::make_unique<LongValueWriter>(format, allocate, emit);
    return *writer;
  };

  PlannedDataPages planned(format, owner, pages.first, pages.first + pages.count, emit);
  // Each row is digested from its bytes as the source stores them, before
  // any is changed here: the copy is compared with those.
  RowsDigest& digest = expected_[definition.page()].rows;
  std::vector<std::size_t> outOfLine;                     // long-value fields stored apart from the row
  std::vector<std::pair<std::size_t, RowPointer>> moves;  // their places and new pointers
  std::vector<std::pair<std::size_t, std::int32_t>> ids;  // object ids' places and new ids
  Bytes row;
  std::vector<RowField> fields;
  plan_.forEachRow(source_, definition, [&](RowPointer, RowPointer place, ByteView stored) {
    if (rewritable.empty()) {
      digest.beginRow(place, stored);
      digest.endRow();
      planned.add(place, stored);
      return;
    }
    row.assign(stored.begin(), stored.end());
    reader.splitColumns(row, rewritable, fields);
    digest.beginRow(place, row);
    outOfLine.clear();
    moves.clear();
    ids.clear();
    auto placeOf = [&](const RowField& field) { return static_cast<std::size_t>(field.bytes.data() - row.data()); };
    for (std::size_t i : rewritable) {
      const RowField& field = fields[i];
      if (!field.present || field.isNull || field.bytes.empty()) continue;
      if (definition.columns()[i].isLongValue() && storedOutOfLine(field)) {
        digest.leaveOutLongValuePointer(field);
        outOfLine.push_back(i);
      } else if (std::find(idColumns.begin(), idColumns.end(), i) != idColumns.end()) {
        const std::int32_t id = plan_.newObjectId(static_cast<std::int32_t>(readU32(row, placeOf(field), "object id")));
        digest.setObjectId(field, id);
        ids.emplace_back(placeOf(field), id);
      }
    }
    digest.endRow();
    // Each long value is written and digested as it is read, a row of its
    // chain at a time, never held whole.
    for (std::size_t i : outOfLine) {
      const RowField& field = fields[i];
      const LongValueField value = readLongValueField(field.bytes);
      LongValueWriter& writer = writerFor(definition.columns()[i]);
      writer.begin(value.kind, value.length);
      digest.beginLongValue(value.length);
      longValues.readParts(field.bytes, [&](ByteView part) {
        writer.append(part);
        digest.addLongValuePart(part);
      });
      digest.endLongValue();
      moves.emplace_back(placeOf(field) + kLongValuePointerOffset, writer.end());
    }
    for (const auto& [at, moved] : moves) writeRowPointer(row, at, moved);
    for (const auto& [at, id] : ids) writeU32(row, at, static_cast<std::uint32_t>(id));
    planned.add(place, row);
  });
  planned.finish();

  std::map<RowPointer, PageSet> longValuePages;
  for (auto& [map, writer] : writers) {
    writer->finish();
    longValuePages[map] = writer->takePages();
  }
  return longValuePages;
}

void PageRewriter::writeDataPages(Database& source, const TableDefinition& definition, PageNumber first,
                                  PageNumber end, RowsDigest& digest,
                                  const std::function<void(PageNumber, ByteView)>& writePages) const {
  Bytes batch;  // pages built and not yet written, from `batchFirst` on
  PageNumber batchFirst = first;
  PlannedDataPages planned(source.format(), plan_.newNumber(definition.page(), "a data page"), first, end,
                           [&](PageNumber number, Bytes page) {
                             batch.insert(batch.end(), page.begin(), page.end());
                             if (number + 1 - batchFirst == kDataPagesWrittenTogether || number + 1 == end) {
                               writePages(batchFirst, batch);
                               batch.clear();
                               batchFirst = number + 1;
                             }
                           });
  plan_.forEachRowOnPages(source, definition, first, end, [&](RowPointer, RowPointer place, ByteView stored) {
    digest.beginRow(place, stored);
    digest.endRow();
    planned.add(place, stored);
  });
  planned.finish();
}

void PageRewriter::writeDataBeside(const TableDefinition& definition, const DataBeside& beside) {
  const CompactionPlan::DataPages& pages = plan_.dataPages(definition.page());
  const PageNumber end = pages.first + pages.count;
  // Each run is whole runs of the rows' digest, which joins them in order.
  const PageNumber runLength = pagesARun(pages.count);
  const PageNumber firstRun = pages.first / runLength;
  const auto runCount = static_cast<std::size_t>((end - 1) / runLength - firstRun + 1);
  // Each run's digest and failure, the runs joined to the table's in order.
  struct Run {
    RowsDigest digest;
    std::exception_ptr failed;
  };
  std::vector<Run> runs(runCount);
  auto writeRun = [&](Database& source, const TableDefinition& sourceDefinition, std::size_t at) {
    const auto runStart = static_cast<PageNumber>((firstRun + at) * runLength);
    try {
      writeDataPages(source, sourceDefinition, std::max(pages.first, runStart), std::min(end, runStart + runLength),
                     runs[at].digest, beside.writePages);
    } catch (...) {
      runs[at].failed = std::current_exception();
    }
  };
  RowsDigest& digest = expected_[definition.page()].rows;
  workOnTableInOrder(
      beside.source, definition, runCount, std::size_t{4} * beside.source.threads,
      [&writeRun](Database& source, const TableDefinition& table) {
        return [&writeRun, &source, &table](std::size_t at) { writeRun(source, table, at); };
      },
      [&](std::size_t at) { writeRun(source_, definition, at); },
      [&](std::size_t at) {
        if (runs[at].failed) std::rethrow_exception(runs[at].failed);
        digest.join(runs[at].digest);
        runs[at].digest = RowsDigest();
      });
}

std::vector<std::pair<PageNumber, Bytes>> PageRewriter::rewriteDefinition(const TableDefinition& definition,
                                                                          const std::vector<PageNumber>& roots) {
  const Format& format = source_.format();
  Bytes raw = definition.readStored(source_.file());
  // The rows the copy holds, whatever count the source kept.
  writeU32(raw, format.tdefRowCountOffset, plan_.rowCount(definition.page()));
  mapMapPointer(raw, format.tdefOwnedMapOffset);
  mapMapPointer(raw, format.tdefFreeMapOffset);
  for (std::size_t i = 0; i < definition.realIndexes().size(); ++i) {
    const RealIndex& index = definition.realIndexes()[i];
    mapMapPointer(raw, index.definitionOffset + format.realIndexMapOffset);
    writeU32(raw, index.definitionOffset + format.realIndexRootOffset, roots.at(i));
  }
  for (const LogicalIndex& index : definition.logicalIndexes()) {
    // The related table of a foreign key; a table since dropped keeps its
    // stale number, as it had in the source.
    const std::size_t at = index.definitionOffset + format.logicalIndexFieldsOffset + kLogicalIndexRelatedTableOffset;
    if (plan_.keeps(readU32(raw, at, "related table"))) mapPageNumber(raw, at, "an index definition");
  }
  for (const LongValueMaps& maps : definition.longValueMaps()) {
    mapMapPointer(raw, maps.definitionOffset + kLongValueMapsOwnedOffset);
    mapMapPointer(raw, maps.definitionOffset + kLongValueMapsFreeOffset);
  }

  const auto& chain = definition.chain();
  std::vector<std::pair<PageNumber, Bytes>> pages;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    // Each page keeps its own head (Jet 4's free space) but for the next
    // page's number.
    const PageRef stored = i == 0 ? nullptr : source_.file().page(chain[i]);
    Bytes page = definitionPage(i == 0 ? ByteView(raw) : ByteView(*stored), raw, i, format.pageSize);
    const PageNumber next = i + 1 < chain.size() ? plan_.newNumber(chain[i + 1], "a table definition") : 0;
    writeU32(page, kDefinitionNextPageOffset, next);
    pages.emplace_back(plan_.newNumber(chain[i], "the catalog"), std::move(page));
  }
  return pages;
}

}  // namespace morvane::jet
