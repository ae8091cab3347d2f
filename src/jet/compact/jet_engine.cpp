#include "jet/jet_engine.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <system_error>
#include <thread>

#include <malloc.h>

#include "jet/checker.h"
#include "compact/compaction_progress.h"
#include "repair/compact_error_table.h"
#include "compact/connection_text.h"
#include "compact/copy_verifier.h"
#include "repair/database_salvage.h"
#include "compact/destination_file.h"
#include "compact/page_rewriter.h"
#include "storage/usage_map_builder.h"
#include "storage/header.h"
#include "storage/page_file.h"

namespace morvane::jet {

namespace {

// How many compactions this process runs at once (shareCoresAmongCompactions).
std::atomic<unsigned> compactionsAtOnce{1};

// Promises: a compaction's share of the cores this process may run on (a
// container's or taskset's share, not all the machine has), at least one.
unsigned usableCores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const unsigned cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                             ? static_cast<unsigned>(CPU_COUNT(&allowed))
                             : std::max(std::thread::hardware_concurrency(), 1u);
  return std::max(cores / std::max(compactionsAtOnce.load(std::memory_order_relaxed), 1u), 1u);
}

// The threads one kind of work beside a pass may take: as many as the
// cores leave once two are taken (the writer's and the source's check's, or
// a check's walk and its trees), at least one and at most `most`. On two
// cores, one: it shares a core with what is already there.
unsigned threadsBeside(unsigned most) {
  const unsigned cores = usableCores();
  return std::clamp(cores > 2 ? cores - 2 : 1u, 1u, most);
}

// A check keys its rows on up to four threads beside its walk (with one,
// only tables of many columns for each index: WalkReading::keyThreads), and
// reads its trees on up to four.
constexpr unsigned kMostKeyThreads = 4;
constexpr unsigned kMostTreeReaders = 4;

// A large table's data pages are written on up to four threads beside the
// writer's, each holding an opening of the source and a few pages.
constexpr unsigned kMostDataWriters = 4;

// A check walks a large table's rows on up to eight threads beside its
// walk, on more than two cores: on two, the walk and its trees have them.
constexpr unsigned kMostRowReaders = 8;

// Promises: openings made by `open`, `trees` for the check's trees and
// `rows` for its rows, each keeping few pages cached (it reads each page
// once), and `keyThreads` threads keying rows; Error as `open` gives it.
CheckReaders openReadersBeside(const std::function<std::unique_ptr<Database>()>& open, unsigned trees,
                               unsigned rows, unsigned keyThreads) {
  CheckReaders readers;
  readers.reading.keyThreads = keyThreads;
  for (unsigned i = 0; i < trees + rows; ++i) {
    readers.openings.push_back(open());
    readers.openings.back()->file().limitCache(PageFile::kOnePassCachedPages);
    (i < trees ? readers.reading.treeReaders : readers.reading.rowReaders).push_back(readers.openings.back().get());
  }
  return readers;
}

// Days since 1899-12-30 of the Unix epoch.
constexpr double kUnixEpochDays = 25569.0;

// Promises: the local time now, as Access stores a date.
DateTime localTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return DateTime{static_cast<double>(timegm(&local)) / 86400.0 + kUnixEpochDays};
}

// How the copy is stored: its page 0 and the codec of its other pages.
struct CopyStorage {
  Bytes headerPage;
  PageCodecRef codec;
};

// The source's page 0 as stored and its codec, unless the copy is to have
// another password. A copy of an Office-encrypted source is encrypted the
// same way with salts, keys and encoding key made anew, so that no page of
// it shares a key stream or IV with the source's.
CopyStorage copyStorage(Database& source, const std::string& password) {
  const Header& header = source.header();
  if (auto encryption = header.officeEncryption()) {
    if (password.empty())
      throw Error(ErrorKind::InvalidRequest,
                  "the copy of a database under " + encryption->description() + " needs a password");
    OfficeEncryption::Renewal renewal = encryption->renew(password);
    return {header.storedWithOfficeEncryption(renewal), std::move(renewal.codec)};
  }
  const bool keepsPassword = header.hasPassword() ? !password.empty() && header.acceptsPassword(password)
                                                  : password.empty();
  return {keepsPassword ? source.file().readPrefix(source.format().pageSize) : header.storedWithPassword(password),
          source.file().codec()};
}

// The pages a usage map of the copy is to mark, as runs of consecutive
// pages: a table's data pages and each index's tree are one run each, so
// that a large table's map costs a few bytes until it is built, not four a
// page.
class MarkedPages {
 public:
  // Promises: the pages [first, end) marked.
  void add(PageNumber first, PageNumber end) {
    if (first >= end) return;
    if (!runs_.empty() && runs_.back().second == first)
      runs_.back().second = end;
    else
      runs_.emplace_back(first, end);
  }
  void add(PageNumber page) { add(page, page + 1); }
  // Promises: every page marked, each once.
  PageSet set() const {
    std::vector<std::pair<PageNumber, PageNumber>> runs = runs_;
    std::sort(runs.begin(), runs.end());
    PageSet pages;
    for (const auto& [first, end] : runs)
      for (PageNumber page = first; page < end; ++page)
        if (pages.empty() || page > pages.last()) pages.add(page);
    return pages;
  }

 private:
  std::vector<std::pair<PageNumber, PageNumber>> runs_;
};

// Writes the pages holding usage maps (page 1 among them): each object's
// map marks the pages `marks` gives it and the kept pages it marked; a map
// that outgrew its row becomes a reference map, its bitmap pages taken from
// `nextPage` on. Page 1's global map, written last, marks every page past
// the copy's end free.
void writeUsageMaps(Database& source, const CompactionPlan& plan, PageRewriter& rewriter,
                    std::map<RowPointer, MarkedPages> marks, PageNumber& nextPage, const PageSink& emit) {
  const Format& format = source.format();
  auto keptMarks = [&](const UsageMap& stored, MarkedPages& pages) {
    for (PageNumber page : stored.pages())
      if (plan.keeps(page) && page != 0) pages.add(plan.newNumber(page, "a usage map"));
  };
  std::vector<RowPointer> maps;
  for (const CatalogEntry* table : plan.tables()) {
    const TableDefinition& definition = source.definition(*table);
    maps.push_back(definition.ownedMap());
    maps.push_back(definition.freeMap());
    for (const RealIndex& index : definition.realIndexes()) maps.push_back(index.ownedMap);
    for (const LongValueMaps& columnMaps : definition.longValueMaps()) {
      maps.push_back(columnMaps.owned);
      maps.push_back(columnMaps.free);
    }
  }
  std::map<RowPointer, Bytes> rows;
  for (RowPointer map : maps) {
    if (map.page == 0 || rows.contains(map)) continue;
    MarkedPages& pages = marks[map];
    std::size_t size = plan.relocatedMapSize();
    if (!plan.relocatedMaps().contains(map)) {
      const UsageMap stored = UsageMap::read(source.file(), format, map);
      keptMarks(stored, pages);
      size = stored.raw().size();
    }
    rows[map] = buildUsageMap(format, size, pages.set(), [&] { return nextPage++; }, emit);
    marks.erase(map);
  }
  // Maps given new rows, on pages of their own, each row where the plan put it.
  std::map<RowPointer, const Bytes*> relocated;
  for (const auto& [map, where] : plan.relocatedMaps()) relocated.emplace(where, &rows.at(map));
  for (auto row = relocated.begin(); row != relocated.end();) {
    const PageNumber page = row->first.page;
    DataPageBuilder builder(format);
    for (; row != relocated.end() && row->first.page == page; ++row) builder.add(*row->second);
    emit(page, builder.finish(0));
  }
  // A relocated map's old row, which could not be read, is left as it was
  // on its page: nothing in the copy points at it.
  for (const auto& [map, where] : plan.relocatedMaps()) rows.erase(map);
  const bool pageOneHoldsMaps = holdsPageOneMaps(source.file(), format);
  if (pageOneHoldsMaps) {
    const std::uint32_t pageCount = nextPage;
    for (RowPointer where : pageOneMapRows(source.file(), format)) {
      const UsageMap stored = UsageMap::read(source.file(), format, where);
      MarkedPages keptPages;
      keptMarks(stored, keptPages);
      const PageSet kept = keptPages.set();
      auto isMarked = [&](std::uint64_t page) {
        return where.row == 0 ? page >= pageCount : kept.contains(page);
      };
      rows[where] = rebuildPageOneMap(
          format, source.file(), stored.raw(), pageCount,
          [&](PageNumber bitmap) { return plan.newNumber(bitmap, "a usage map"); }, isMarked, emit);
    }
  }
  for (PageNumber page : plan.keptPages()) {
    if (page == 0 || (page == kGlobalUsageMapPage && !pageOneHoldsMaps)) continue;
    if ((*source.file().page(page))[0] == static_cast<std::uint8_t>(PageType::Data))
      emit(plan.newNumber(page, "the copy"), rewriter.rewriteMapPage(page, rows));
  }
  // A page 1 blanked or overwritten is made anew, the pages past the copy's
  // end marked free.
  if (!pageOneHoldsMaps && plan.keeps(kGlobalUsageMapPage))
    emit(plan.newNumber(kGlobalUsageMapPage, "the copy"), freshPageOneMaps(format, nextPage));
}

// Writes the copy: the kept pages and the data pages where the plan puts
// them, each table's long values after them as its rows are written, then
// each table's rebuilt index trees, then the usage maps, which mark what
// everything else took. Besides the plan and the lists of pages each map
// marks, it holds a page at a time (one open page per long-value column of
// the table being written), or the index trees being built (each a batch of
// entries and the last entry of each leaf), or one long value.
// With `treesBeside`, a large table's index trees may be built on threads
// of their own, each with an opening of the source, their leaves set aside
// on disk until placed (PageRewriter::rebuildIndexes): the same bytes.
// Promises: the number of pages written; what the copy must hold digested
// into `expected`.
std::uint32_t writeCopy(Database& source, const CompactionPlan& plan, const std::string& password,
                        DestinationFile& out, ExpectedCopy& expected, const PageRewriter::TreesBeside* treesBeside) {
  const Format& format = source.format();
  CopyStorage storage = copyStorage(source, password);
  auto emit = [&](PageNumber number, Bytes page) {
    encodePage(storage.codec.get(), number, page);
    out.write(std::uint64_t{number} * format.pageSize, page);
  };
  PageNumber nextPage = plan.plannedPageCount();
  auto allocate = [&] { return nextPage++; };
  emit(0, std::move(storage.headerPage));
  PageRewriter rewriter(source, plan, expected);

  // The pages each usage map of the copy marks, by the map's source place.
  std::map<RowPointer, MarkedPages> marks;
  auto markRange = [&](RowPointer map, PageNumber first, PageNumber end) {
    if (map.page != 0) marks[map].add(first, end);
  };
  // Every table the copy holds comes from the plan; the table a repair adds,
  // listing what it met, is added to the finished copy.
  const auto& tables = plan.tables();
  // With a core to spare beside the writer's and the check's, the first
  // table large enough has its index trees begun while the data is written
  // (they take their pages after every table's data and long values); the
  // others' are begun while the trees before them are placed, or as their
  // turn comes, the first tree of each then built in place.
  PageRewriter::TreesBegun treesAhead;
  PageNumber tableAhead = 0;
  const bool treesWhileDataIsWritten = treesBeside && usableCores() > 2;
  // With cores to spare, as the trees, a large table's data pages are
  // written on threads beside this one, straight into the copy (its pages
  // must not need encoding).
  std::optional<PageRewriter::DataBeside> dataBeside;
  if (treesWhileDataIsWritten && !storage.codec) {
    SourceBeside writers = treesBeside->source;
    writers.threads = threadsBeside(kMostDataWriters);
    dataBeside = PageRewriter::DataBeside{std::move(writers), [&out, &format](PageNumber first, ByteView pages) {
                                            out.writeNow(std::uint64_t{first} * format.pageSize, pages);
                                          }};
  }
  for (const CatalogEntry* table : tables) {
    const TableDefinition& definition = source.definition(*table);
    if (treesWhileDataIsWritten && !treesAhead) {
      treesAhead = rewriter.beginIndexes(definition, treesBeside, false);
      tableAhead = definition.page();
    }
    const auto longValuePages =
        rewriter.rewriteTableData(definition, emit, allocate, dataBeside ? &*dataBeside : nullptr);
    for (const LongValueMaps& columnMaps : definition.longValueMaps()) {
      auto found = longValuePages.find(columnMaps.owned);
      if (found == longValuePages.end() || columnMaps.owned.page == 0) continue;
      for (PageNumber page : found->second) marks[columnMaps.owned].add(page);
      if (columnMaps.free.page != 0) marks[columnMaps.free].add(found->second.last());
    }
    const CompactionPlan::DataPages& data = plan.dataPages(definition.page());
    markRange(definition.ownedMap(), data.first, data.first + data.count);
    // Packed full, only the last page of each can have room for more.
    if (data.count > 0) markRange(definition.freeMap(), data.first + data.count - 1, data.first + data.count);
  }
  // While a table's trees are placed, the next tables' are built on the
  // threads beside, as many tables ahead as hold no more trees in all than
  // there are threads: a database of many small tables would otherwise wait
  // on each table's longest tree in turn.
  std::deque<std::pair<PageNumber, PageRewriter::TreesBegun>> begunAhead;  // in the tables' order
  std::size_t treesBegunAhead = 0;
  std::size_t nextToBegin = tables.size();  // the first table not yet weighed for it
  if (treesAhead) {
    const auto ahead = std::find_if(tables.begin(), tables.end(),
                                    [&](const CatalogEntry* table) { return table->definitionPage() == tableAhead; });
    nextToBegin = static_cast<std::size_t>(ahead - tables.begin()) + 1;
    treesBegunAhead = source.definition(**ahead).realIndexes().size();
    begunAhead.emplace_back(tableAhead, std::move(treesAhead));
  }
  auto beginTablesAfter = [&](std::size_t placed) {
    for (nextToBegin = std::max(nextToBegin, placed + 1); nextToBegin < tables.size(); ++nextToBegin) {
      const TableDefinition& later = source.definition(*tables[nextToBegin]);
      if (treesBegunAhead + later.realIndexes().size() > treesBeside->source.threads) return;
      if (auto trees = rewriter.beginIndexes(later, treesBeside, false)) {
        treesBegunAhead += later.realIndexes().size();
        begunAhead.emplace_back(later.page(), std::move(trees));
      }
    }
  };
  for (std::size_t at = 0; at < tables.size(); ++at) {
    const TableDefinition& definition = source.definition(*tables[at]);
    std::vector<PageNumber> roots;
    PageRewriter::TreesBegun begun;
    if (!begunAhead.empty() && begunAhead.front().first == definition.page()) {
      begun = std::move(begunAhead.front().second);
      begunAhead.pop_front();
      treesBegunAhead -= definition.realIndexes().size();
    } else {
      begun = rewriter.beginIndexes(definition, treesBeside, true);
    }
    if (treesWhileDataIsWritten) beginTablesAfter(at);
    const auto trees = rewriter.rebuildIndexes(definition, nextPage, emit, std::move(begun));
    for (std::size_t i = 0; i < trees.size(); ++i) {
      roots.push_back(trees[i].root);
      markRange(definition.realIndexes()[i].ownedMap, trees[i].first, trees[i].end);
    }
    if (!trees.empty()) nextPage = trees.back().end;
    for (auto& [number, page] : rewriter.rewriteDefinition(definition, roots)) emit(number, std::move(page));
  }

  writeUsageMaps(source, plan, rewriter, std::move(marks), nextPage, emit);
  return nextPage;
}

// A copy written into its destination: the plan it was written by, what it
// must hold digested, and its number of pages.
struct WrittenCopy {
  CompactionPlan plan;
  ExpectedCopy expected;
  std::uint32_t pageCount = 0;
};

// A large table's pages are read for the plan on up to four threads beside
// the planner's, each holding an opening of the source and a few runs of
// its rows' places and sizes.
constexpr unsigned kMostPlanReaders = 4;

// A table's trees are built on up to eight threads beside the writer's,
// each holding an opening of the source and a few hundred KB of pages read
// and set aside. On two cores the one shares the core the source's check
// leaves once it is done.
constexpr unsigned kMostTreeBuilders = 8;

// Requires: `salvage`, when given, built from `source`, which was opened
// from `sourcePath` with `sourcePassword`; `pass` the pass of the writing,
// on this thread.
// Promises: `out` holds the copy `source` compacts to, planned with
// `salvage`; Error as planning or writing gives it.
WrittenCopy planAndWrite(Database& source, const std::filesystem::path& sourcePath,
                         const std::optional<std::string>& sourcePassword, const DatabaseSalvage* salvage,
                         const std::string& password, DestinationFile& out, CompactionProgress::Pass& pass) {
  // The source is read on threads beside this one, each with an opening of
  // its own: not for a repair, which reads its salvage (one thread at a
  // time), nor for a source whose pages are encoded or encrypted (the
  // trees' leaves wait in a file beside the copy, decoded: nothing it holds
  // is stored plainly).
  std::optional<SourceBeside> reading;
  if (!salvage && !source.file().codec())
    reading = SourceBeside{openingsOf(source, sourcePath, sourcePassword), 0,
                           [&pass](PageFile& file) { return pass.watchBeside(file); }};
  auto onThreads = [&](unsigned threads) {
    SourceBeside beside = *reading;
    beside.threads = threads;
    return beside;
  };
  // With cores to spare beside the writer's and the check's, a large
  // table's pages are read for the plan on threads of their own.
  std::optional<CompactionPlan::Beside> planBeside;
  if (reading && usableCores() > 2) planBeside = CompactionPlan::Beside{onThreads(threadsBeside(kMostPlanReaders))};
  WrittenCopy written{CompactionPlan::build(source, salvage, planBeside ? &*planBeside : nullptr), {}, 0};
  std::optional<PageRewriter::TreesBeside> treesBeside;
  if (reading)
    treesBeside = PageRewriter::TreesBeside{onThreads(threadsBeside(kMostTreeBuilders)), out.folder(),
                                            PageRewriter::kRowsWorthTreesBeside};
  written.pageCount =
      writeCopy(source, written.plan, password, out, written.expected, treesBeside ? &*treesBeside : nullptr);
  return written;
}

// What the source's check found: its faults, and the first problem its
// page ownership walk met, if any (the page ownership itself is let go as
// the check ends: the plan beside it holds enough).
struct SourceCheck {
  std::vector<Fault> faults;
  std::optional<std::string> firstProblem;
};

// Starts the source's check on a thread of its own, reading an opening of
// the source of its own (an open database is read by one thread at a
// time), its pages counted as a pass of `pages`.
// Requires: `progress` outlives the check.
std::future<SourceCheck> startSourceCheck(const std::filesystem::path& sourcePath,
                                          const std::optional<std::string>& sourcePassword,
                                          CompactionProgress& progress, std::uint32_t pages) {
  auto check = [sourcePath, sourcePassword, &progress, pages] {
    auto source = Database::open(sourcePath, sourcePassword, Database::Opening::WhatIsThere);
    // With cores to spare, the check reads its index trees and keys its
    // rows beside its walk, as the copy's check does; on two, the writer has
    // the other core.
    const bool beside = usableCores() > 2;
    const CheckReaders readers = openReadersBeside(
        [&] { return Database::openBeside(*source, sourcePath, sourcePassword); },
        beside ? threadsBeside(kMostTreeReaders) : 0, beside ? threadsBeside(kMostRowReaders) : 0,
        beside ? threadsBeside(kMostKeyThreads) : 0);
    CompactionProgress::Pass pass(progress, source->file(), pages, CompactionProgress::Thread::Own);
    for (const auto& opening : readers.openings) pass.alsoCount(opening->file());
    SourceCheck found;
    PageOwnership ownership;
    found.faults = checkDatabase(*source, nullptr, &ownership, nullptr, readers.reading);
    found.firstProblem = ownership.firstProblem();
    return found;
  };
  try {
    return std::async(std::launch::async, check);
  } catch (const std::system_error&) {
    // No thread to be had (a process at its limit): the check runs when it
    // is awaited, after the writing.
    return std::async(std::launch::deferred, check);
  }
}

// Promises: the check's outcome (or its Error), the progress it makes told
// while it is awaited.
SourceCheck awaitSourceCheck(std::future<SourceCheck>& checking, CompactionProgress& progress) {
  while (checking.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout) progress.refresh();
  SourceCheck check = checking.get();
  progress.refresh();
  return check;
}

// Promises: the memory the heap holds freed given back to the system. Each
// step of a compaction lets go of most of what the step before held (a
// plan, a salvage, the source's openings); the C library keeps freed memory
// for reuse, and what the next step holds, shaped otherwise, would come on
// top of it.
void giveBackFreedMemory() { malloc_trim(0); }

// Writes into `out` the compaction of the database at `sourcePath`, with the
// password `password`, verified and checked (see CompactDatabase); a
// repaired copy gains MSysCompactError. Promises: what was repaired.
CompactionReport writeCheckedCopy(const std::filesystem::path& sourcePath,
                                  const std::optional<std::string>& sourcePassword, const std::string& password,
                                  DestinationFile& out, CompactionProgress& progress) {
  auto source = Database::open(sourcePath, sourcePassword, Database::Opening::WhatIsThere);
  // The source's check, the plan and the copy's writing, the copy's check
  // and verification: each reads about the source's pages.
  const std::uint32_t pages = source->file().pageCount();
  progress.expect(3, pages);
  // The checker's walk meets every kind of damage a reader can (a map that
  // leaves pages out shows as index entries or a row count that its pages
  // do not bear out). It runs on a second core while the copy a sound
  // source gets is planned and written: nothing of that copy depends on the
  // check, and nothing of it is read back or kept until the check found the
  // source sound, or found only faults the plain path mends
  // (DatabaseSalvage::forRepair). A source it finds damaged is written
  // anew, from its salvage.
  std::future<SourceCheck> checking = startSourceCheck(sourcePath, sourcePassword, progress, pages);
  std::optional<WrittenCopy> written;
  std::exception_ptr writeFailed;
  {
    CompactionProgress::Pass pass(progress, source->file(), pages);
    try {
      written.emplace(planAndWrite(*source, sourcePath, sourcePassword, nullptr, password, out, pass));
    } catch (...) {
      // What a damaged source makes the writing meet is the check's to name.
      writeFailed = std::current_exception();
    }
  }
  SourceCheck check = awaitSourceCheck(checking, progress);
  std::optional<DatabaseSalvage> salvage;
  if (!check.faults.empty()) {
    progress.expect(1, pages);
    const CompactionProgress::Pass pass(progress, source->file(), pages);
    giveBackFreedMemory();  // the check's
    salvage = DatabaseSalvage::forRepair(*source, check.faults);
    // A compaction copies a sound database; it does not guess around damage.
    if (!salvage && check.firstProblem)
      throw Error(ErrorKind::Corrupt, "the source database is damaged (" + *check.firstProblem + ")");
  }
  CompactionReport report = salvage ? salvage->report(std::move(check.faults)) : CompactionReport{};
  if (salvage) {
    progress.expect(1, pages);
    CompactionProgress::Pass pass(progress, source->file(), pages);
    written.reset();
    out.discard();
    giveBackFreedMemory();  // the plain copy's plan
    written.emplace(planAndWrite(*source, sourcePath, sourcePassword, &*salvage, password, out, pass));
  } else if (writeFailed) {
    std::rethrow_exception(writeFailed);
  }
  // A copy that is not repaired is published as it stands once verified:
  // the disk saves it while it is read back.
  if (!salvage) out.startSaving();
  std::unique_ptr<Database> copy = Database::open(out.temporaryPath(), password);
  CheckReaders copyReaders = openCheckReaders(*copy, out.temporaryPath(), password);
  CopyVerifier verifier(*source, *copy, written->plan, written->pageCount, std::move(written->expected));
  // What the plan holds, and the source's pages, are not needed by
  // the last step: their memory goes before the copy is read back.
  written.reset();
  salvage.reset();
  source.reset();
  giveBackFreedMemory();
  {
    // The copy is read once: checked as any database is, and compared with
    // the source, its index trees beside its rows on a second core (or
    // more). A fault it carries (one the repair did not mend) keeps it from
    // being published.
    CompactionProgress::Pass pass(progress, copy->file(), pages);
    for (const auto& opening : copyReaders.openings) pass.alsoCount(opening->file());
    verifier.verify(*copy, copyReaders.reading);
  }
  copyReaders = CheckReaders{};
  copy.reset();
  // A repaired copy lists what the repair met where Access users look for
  // it. The repaired copy is compacted once more (CompactDatabase), which
  // checks it, the table added, as its source.
  if (report.repaired())
    report.errorTableLeftOut = addCompactErrorTable(out.temporaryPath(), password, report, localTimeNow());
  return report;
}

}  // namespace

CheckReaders openCheckReaders(const Database& opened, const std::filesystem::path& path,
                              const std::optional<std::string>& password) {
  if (usableCores() < 2) return {};
  return openReadersBeside([&] { return Database::openBeside(opened, path, password); }, threadsBeside(kMostTreeReaders),
                           usableCores() > 2 ? threadsBeside(kMostRowReaders) : 0, threadsBeside(kMostKeyThreads));
}

void shareCoresAmongCompactions(unsigned atOnce) {
  compactionsAtOnce.store(std::max(atOnce, 1u), std::memory_order_relaxed);
}

CompactionReport CompactDatabase(const std::string& sourceConnection, const std::string& destinationConnection,
                                 const ProgressCallback& reportProgress) {
  const ConnectionText sourceText = parseConnectionText(sourceConnection);
  const ConnectionText destinationText = parseConnectionText(destinationConnection);
  const std::string password = destinationText.password.value_or("");

  CompactionProgress progress(reportProgress);
  DestinationFile out(destinationText.dataSource);
  const CompactionReport report =
      writeCheckedCopy(sourceText.dataSource, sourceText.password, password, out, progress);
  if (!report.repaired()) {
    out.publish();
    return report;
  }
  // MSysCompactError joins the repaired copy after it was laid out, where a
  // compaction of the copy would not leave it: the copy is compacted once
  // more, on the plain path, so that it compacts to itself like any copy.
  DestinationFile compacted(destinationText.dataSource);
  const std::optional<std::string> copyPassword =
      password.empty() ? std::nullopt : std::optional<std::string>(password);
  if (writeCheckedCopy(out.temporaryPath(), copyPassword, password, compacted, progress).repaired())
    throw Error(ErrorKind::Internal, "the repaired copy still needs repair");
  compacted.publish();
  return report;
}

CompactionReport previewRepair(Database& database, std::vector<Fault> faults) {
  const std::optional<DatabaseSalvage> salvage = DatabaseSalvage::forRepair(database, faults);
  return salvage ? salvage->report(std::move(faults)) : CompactionReport{};
}

}  // namespace morvane::jet
