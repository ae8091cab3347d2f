#include "jet/page_ownership.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>

#include "base/kept_thread.h"
#include "base/page_runs.h"
#include "base/work_in_order.h"
#include "jet/row_cursor.h"
#include "storage/index_tree.h"
#include "storage/long_value.h"
#include "storage/row_reader.h"
#include "storage/usage_map.h"

namespace morvane::jet {

namespace {

// The pages of the rows a long value's chain took, in the order taken, held
// until the value is read through; each run of consecutive pages is held as
// one, so that a chain written page after page costs a few bytes however
// long it is.
class ChainPages {
 public:
  void clear() { runs_.clear(); }
  void add(PageNumber page) {
    if (!runs_.empty() && std::uint64_t{runs_.back().first} + runs_.back().count == page) {
      ++runs_.back().count;
      return;
    }
    runs_.push_back({page, 1});
  }
  // Promises: `visit` given each page added, in order.
  template <class Visit>
  void forEach(Visit&& visit) const {
    for (const Run& run : runs_)
      for (std::uint32_t i = 0; i < run.count; ++i) visit(run.first + i);
  }

 private:
  struct Run {
    PageNumber first;
    std::uint32_t count;
  };
  std::vector<Run> runs_;
};

}  // namespace

// One walk of a database: the ownership it fills, where it reports the
// problems it meets, and whom it hands what it reads.
//
// A table's parts are claimed in one order: its definition, its maps and
// data pages, its index trees, its long-value maps, its rows. The order
// decides which of two objects claiming a page is given it and which one is
// reported, and it is kept when a table's index trees are read beside its
// rows, on a thread of their own (see tableBeside).
class PageOwnership::Walk {
 public:
  Walk(Database& database, PageOwnership& ownership, const Problem& problem, Visitor* visitor,
       const WalkReading& reading)
      : database_(database), file_(database.file()), format_(database.format()), ownership_(ownership),
        problem_(problem), visitor_(visitor), reading_(reading), inTurn_(*this),
        mapStorageId_(ownership.objectId(kMapStorage)) {}
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // Promises: the problem passed on (when there is whom to), and kept as
  // firstProblem() when it is the first.
  void report(PageNumber page, const std::string& object, const std::string& message) {
    if (!ownership_.firstProblem_)
      ownership_.firstProblem_ = "page " + std::to_string(page) + ": " + object + ": " + message;
    if (problem_) problem_(page, object, message);
  }

  // Promises: `page` claimed for `object`, or the contradiction reported.
  void claim(PageNumber page, Kind kind, const std::string& object) {
    claim(page, kind, ownership_.objectId(object));
  }
  // Requires: `id` the number of the object claiming `page`.
  void claim(PageNumber page, Kind kind, std::uint32_t id) {
    if (!ownership_.claim(page, kind, id))
      report(page, ownership_.objects_[id], "page also belongs to " + ownership_.owner(page).object);
  }

  // Promises: page 1 and the bitmap pages of its maps claimed.
  void pageOne() {
    if (file_.pageCount() <= kGlobalUsageMapPage) return;
    claim(kGlobalUsageMapPage, Kind::GlobalMap, "global usage map");
    // Row 1 of page 1 is a second map; when it is a reference map its bitmap
    // pages must be kept. Row 0 is always there: a page 1 without it (blanked,
    // say) is reported.
    for (RowPointer where : pageOneMapRows(file_, format_)) {
      try {
        UsageMap map = UsageMap::read(file_, format_, where);
        for (PageNumber bitmap : map.bitmapPages()) claim(bitmap, Kind::Bitmap, "global usage map");
      } catch (const Error& error) {
        report(kGlobalUsageMapPage, "global usage map", error.what());
      }
    }
  }

  // Promises: every page the table reaches claimed: its definition, its
  // maps and the data pages they mark, its index trees, its long values;
  // what is read handed to the visitor.
  void table(const TableDefinition& definition, const std::string& object,
             const std::map<PageNumber, const CatalogEntry*>& tablesByPage) {
    for (PageNumber page : definition.chain()) claim(page, Kind::Definition, object);
    if (visitor_) visitor_->tableBegins(definition);
    const std::uint32_t id = ownership_.objectId(object);
    // The objects the rest claims for are numbered now, before a thread of
    // their own looks them up.
    for (std::size_t i = 0; i < definition.realIndexes().size(); ++i) ownership_.objectId(indexObject(i, object));
    ownership_.objectId(longValuesObject(object));
    const std::optional<UsageMap> owned = readMap(file_, definition.ownedMap(), object, id, inTurn_);
    DataClaims data{definition, object, id, tablesByPage, owned ? &*owned : nullptr};
    const bool beside = !reading_.treeReaders.empty() && !definition.realIndexes().empty();
    // Beside its trees, nothing the table's trees or rows claim comes before
    // its data pages' and its free map's claims are made (the trees' are
    // held, and rows without long values claim none): those are put off
    // until its rows are walked, each page read where its rows are read.
    const bool putOff = beside && !holdsLongValues(definition);
    if (!putOff) settle(data);
    if (beside && tableBeside(definition, object, putOff ? &data : nullptr)) return;
    if (putOff) settle(data);
    indexes(file_, definition, object, inTurn_);
    longValueMaps(definition, object, inTurn_);
    rows(definition, object, inTurn_);
  }

 private:
  static constexpr const char* kMapStorage = "usage maps";

  // Where a part of a table's walk puts the pages it claims and the
  // problems it meets.
  class Claims {
   public:
    virtual ~Claims() = default;
    // Requires: `id` the number of the object claiming `page`.
    virtual void claim(PageNumber page, Kind kind, std::uint32_t id) = 0;
    // The same as claiming each of `pages` in turn (an index tree's, in the
    // order they were read).
    virtual void claimAll(std::vector<PageNumber> pages, Kind kind, std::uint32_t id) {
      for (PageNumber page : pages) claim(page, kind, id);
    }
    // The same as claiming each of `pages` in ascending order (the pages of
    // a usage map).
    virtual void claimSet(PageSet pages, Kind kind, std::uint32_t id) {
      for (PageNumber page : pages) claim(page, kind, id);
    }
    virtual void report(PageNumber page, const std::string& object, const std::string& message) = 0;
  };

  // Claims and problems applied as they come.
  class InTurn final : public Claims {
   public:
    explicit InTurn(Walk& walk) : walk_(walk) {}
    void claim(PageNumber page, Kind kind, std::uint32_t id) override { walk_.claim(page, kind, id); }
    void report(PageNumber page, const std::string& object, const std::string& message) override {
      walk_.report(page, object, message);
    }

   private:
    Walk& walk_;
  };

  // Claims and problems held, in the order met, until applied. Claims of
  // consecutive pages by one owner (a tree written leaf after leaf, a long
  // value's chain) are held as one run, so that a table's long-value pages
  // cost a few bytes a run rather than twelve a page.
  class HeldBack final : public Claims {
   public:
    void claim(PageNumber page, Kind kind, std::uint32_t id) override {
      if (!claims_.empty() && !reportSince_) {
        ClaimRun& last = claims_.back();
        if (last.kind == kind && last.id == id && std::uint64_t{last.first} + last.count == page) {
          ++last.count;
          return;
        }
      }
      claims_.push_back({page, 1, kind, id});
      reportSince_ = false;
    }
    // A tree of a file grown in place has its pages all over it: they are
    // held as the list they came in, four bytes a page, not as runs.
    void claimAll(std::vector<PageNumber> pages, Kind kind, std::uint32_t id) override {
      lists_.push_back(std::move(pages));
      claims_.push_back({static_cast<PageNumber>(lists_.size() - 1), kListed, kind, id});
      reportSince_ = false;
    }
    // A long-value map's pages interleave with the other columns' chain by
    // chain: they are held as a set, a bit a page of its span, not as runs.
    void claimSet(PageSet pages, Kind kind, std::uint32_t id) override {
      sets_.push_back(std::move(pages));
      claims_.push_back({static_cast<PageNumber>(sets_.size() - 1), kInSet, kind, id});
      reportSince_ = false;
    }
    void report(PageNumber page, const std::string& object, const std::string& message) override {
      reports_.push_back({claims_.size(), page, object, message});
      reportSince_ = true;
    }

    // Promises: true when a claim held names a page `taken` marks for
    // another owner than the one it holds now.
    bool contests(const std::vector<bool>& taken, const PageOwnership& ownership) const {
      bool contested = false;
      forEachClaim([&](PageNumber page, const ClaimRun& run) {
        if (page < taken.size() && taken[page] && ownership.owners_.get(page) != PageOwnership::code(run.kind, run.id))
          contested = true;
      });
      return contested;
    }

    // Promises: what was held applied to `walk`, in the order it was met.
    void applyTo(Walk& walk) const {
      std::size_t reported = 0;
      for (std::size_t i = 0; i <= claims_.size(); ++i) {
        for (; reported < reports_.size() && reports_[reported].claimsBefore == i; ++reported)
          walk.report(reports_[reported].page, reports_[reported].object, reports_[reported].message);
        if (i == claims_.size()) break;
        forEachPage(claims_[i], [&](PageNumber page) { walk.claim(page, claims_[i].kind, claims_[i].id); });
      }
    }

   private:
    // A run of pages, or (count kListed) the pages of lists_[first], or
    // (count kInSet) those of sets_[first].
    struct ClaimRun {
      PageNumber first;
      std::uint32_t count;
      Kind kind;
      std::uint32_t id;
    };
    static constexpr std::uint32_t kListed = UINT32_MAX;
    static constexpr std::uint32_t kInSet = UINT32_MAX - 1;

    template <typename Visit>
    void forEachPage(const ClaimRun& run, const Visit& visit) const {
      if (run.count == kListed) {
        for (PageNumber page : lists_[run.first]) visit(page);
        return;
      }
      if (run.count == kInSet) {
        for (PageNumber page : sets_[run.first]) visit(page);
        return;
      }
      for (std::uint32_t k = 0; k < run.count; ++k) visit(run.first + k);
    }
    template <typename Visit>
    void forEachClaim(const Visit& visit) const {
      for (const ClaimRun& run : claims_) forEachPage(run, [&](PageNumber page) { visit(page, run); });
    }
    struct Report {
      std::size_t claimsBefore;  // runs
      PageNumber page;
      std::string object;
      std::string message;
    };
    std::vector<ClaimRun> claims_;
    std::vector<std::vector<PageNumber>> lists_;
    std::vector<PageSet> sets_;
    std::vector<Report> reports_;
    bool reportSince_ = false;  // a report came after the last run: the next claim starts another
  };

  // The claims of rows read beside their table's index trees, applied as
  // they come, each page they were first to claim marked; their problems
  // held.
  class RowsBeside final : public Claims {
   public:
    RowsBeside(Walk& walk, std::uint32_t pageCount) : walk_(walk), taken_(pageCount) {}

    void claim(PageNumber page, Kind kind, std::uint32_t id) override {
      const bool free = page < taken_.size() && walk_.ownership_.owners_.get(page) == 0;
      walk_.claim(page, kind, id);
      if (free) taken_[page] = true;
    }
    void report(PageNumber page, const std::string& object, const std::string& message) override {
      problems_.report(page, object, message);
    }

    const std::vector<bool>& taken() const { return taken_; }
    // Promises: the pages these claims took free again.
    void undo() {
      for (PageNumber page = 0; page < taken_.size(); ++page)
        if (taken_[page]) walk_.ownership_.owners_.set(page, 0);
    }
    // Promises: the problems held told to the walk.
    void tell() const { problems_.applyTo(walk_); }

   private:
    Walk& walk_;
    std::vector<bool> taken_;
    HeldBack problems_;
  };

  // Promises: the map at `where`, its row's page and its bitmap pages
  // (for `object`, numbered `id`) claimed; nothing for a map pointer of
  // page 0 (a map not yet made: a long-value column that never held a long
  // value) or, reported, for a map that cannot be read.
  std::optional<UsageMap> readMap(PageFile& file, RowPointer where, const std::string& object, std::uint32_t id,
                                  Claims& claims) const {
    if (where.page == 0) return std::nullopt;
    try {
      UsageMap map = UsageMap::read(file, format_, where);
      claims.claim(where.page, Kind::MapStorage, mapStorageId_);
      for (PageNumber bitmap : map.bitmapPages()) claims.claim(bitmap, Kind::Bitmap, id);
      return map;
    } catch (const Error& error) {
      claims.report(where.page, object, std::string("usage map unreadable: ") + error.what());
      return std::nullopt;
    }
  }

  // The names of the table's real index `i` and of its long values.
  static std::string indexObject(std::size_t i, const std::string& object) {
    return "index " + std::to_string(i) + " of " + object;
  }
  static std::string longValuesObject(const std::string& object) { return "long values of " + object; }

  // Requires: `object` numbered. Promises: its number, the ownership left
  // as it is.
  std::uint32_t numberOf(const std::string& object) const { return ownership_.objectIds_.find(object)->second; }

  // Requires: the table's objects numbered (table()).
  // Promises: each real index's map and tree pages claimed, its entries
  // handed to the visitor; a tree that cannot be read reported. Reads
  // `file` only, and the ownership not at all.
  void indexes(PageFile& file, const TableDefinition& definition, const std::string& object, Claims& claims) const {
    for (std::size_t i = 0; i < definition.realIndexes().size(); ++i) index(file, definition, i, object, claims);
  }
  // Promises: the map and the tree of the table's real index `i` claimed,
  // its entries handed to the visitor. Reads `file` and nothing else of the
  // walk's but the objects' numbers: it runs beside other trees' reading.
  void index(PageFile& file, const TableDefinition& definition, std::size_t i, const std::string& object,
             Claims& claims) const {
    const RealIndex& index = definition.realIndexes()[i];
    const std::string name = indexObject(i, object);
    const std::uint32_t id = numberOf(name);
    readMap(file, index.ownedMap, name, id, claims);
    try {
      std::vector<PageNumber> pages =
          IndexTree::walk(file, format_, index.rootPage, [&, i](const IndexEntryView& entry) {
            if (visitor_) visitor_->entry(definition, i, entry);
          });
      if (visitor_) visitor_->treeRead(definition, i, pages);
      claims.claimAll(std::move(pages), Kind::Index, id);
    } catch (const Error& error) {
      claims.report(index.rootPage, name, error.what());
    }
  }

  static bool holdsLongValues(const TableDefinition& definition) {
    return std::any_of(definition.columns().begin(), definition.columns().end(),
                       [](const Column& column) { return column.isLongValue(); });
  }

  // The claims of a table's data pages (the pages its map marks that hold
  // its rows; a page of another table's rows reported) and of its free map,
  // made in turn or put off until its rows are walked.
  struct DataClaims {
    const TableDefinition& definition;
    const std::string& object;
    std::uint32_t id;
    const std::map<PageNumber, const CatalogEntry*>& tablesByPage;
    const UsageMap* owned;       // its map, as read; null when it could not be
    bool pagesClaimed = false;   // as its rows were walked apart
  };
  // What claiming one page the map marks needs of it.
  struct MarkedPage {
    PageNumber page;
    PageNumber owner;
    bool holdsItsRows;
    bool holdsTableRows;
  };
  // Promises: what `page` of `file` holds, for the table on `tablePage`;
  // Error when it cannot be read.
  MarkedPage markedPage(PageFile& file, PageNumber page, PageNumber tablePage) const {
    const DataPage data(format_, file.page(page));
    return {page, data.owner(), data.holdsRowsOf(tablePage), data.holdsTableRows()};
  }
  // Promises: the page claimed as the table's data page, or reported as
  // another table's.
  void claimMarked(const DataClaims& data, const MarkedPage& marked) {
    if (marked.holdsItsRows) {
      claim(marked.page, Kind::Data, data.id);
    } else if (const auto other = data.tablesByPage.find(marked.owner);
               marked.holdsTableRows && other != data.tablesByPage.end()) {
      report(marked.page, data.object, "usage map marks a data page of table '" + other->second->name + "'");
    }
  }
  // Promises: the data pages claimed, unless they were as the rows were
  // walked, then the free map; Error when a page cannot be read.
  void settle(DataClaims& data) {
    if (data.owned && !data.pagesClaimed)
      for (PageNumber page : data.owned->pages()) claimMarked(data, markedPage(file_, page, data.definition.page()));
    data.pagesClaimed = true;
    readMap(file_, data.definition.freeMap(), data.object, data.id, inTurn_);
  }

  // Promises: each long-value column map of the table, and the long-value
  // pages it marks, claimed.
  void longValueMaps(const TableDefinition& definition, const std::string& object, Claims& claims) {
    const std::string lvObject = longValuesObject(object);
    const std::uint32_t id = numberOf(lvObject);
    for (const LongValueMaps& maps : definition.longValueMaps()) {
      if (auto owned = readMap(file_, maps.owned, lvObject, id, claims)) {
        PageSet longValuePages;
        for (PageNumber page : owned->pages())
          if (DataPage(format_, file_.page(page)).isLongValuePage()) longValuePages.add(page);
        claims.claimSet(std::move(longValuePages), Kind::LongValues, id);
      }
      readMap(file_, maps.free, lvObject, id, claims);
    }
  }

  // Promises: the table's live rows counted, the pages of their long values
  // claimed and each row handed to the visitor; what cannot be read
  // reported, the walk going on past it.
  // With `data`, put off: its data pages are claimed as the rows are
  // walked apart, when they are.
  void rows(const TableDefinition& definition, const std::string& object, Claims& claims,
            DataClaims* data = nullptr);
  // Requires: a table that holds no long values; `cursor` its cursor,
  // before its first row, which walks the runs this thread walks; `split`
  // the columns the visitor reads; `data`, when given, not settled.
  // Promises: its rows walked apart as WalkReading::rowReaders says: counted,
  // handed to the visitor and what cannot be read reported as rows() does,
  // `data`'s pages read on the threads that read their rows and claimed
  // (Error as settle() gives it), and true; false, with nothing done, when
  // they are to be walked in turn.
  bool rowsApart(const TableDefinition& definition, const std::string& object, Claims& claims,
                 std::unique_ptr<RowCursor>& cursor, const std::vector<std::size_t>& split, DataClaims* data);

  // Requires: the table's definition and maps claimed, and its data pages
  // too unless `data` puts them off (settled here, after its rows).
  // Promises: its index trees, read from the other openings on threads of
  // their own (the trees dealt out among them), and its long-value maps and
  // rows, read here meanwhile, claimed and reported as a walk in turn does
  // (table()), and true; false, with nothing of those done, when no thread
  // could be had.
  // Each tree's claims and problems are held until all are read, and so
  // are the rows' problems; the rows' claims are applied at once and the
  // pages they took marked. Then come the trees' claims in the order of the
  // indexes, the long-value maps', and the rows' problems. Should one of
  // the first two claim a page the rows took for another owner, the order
  // would show: the rows' claims are undone and the table is walked again,
  // in turn.
  bool tableBeside(const TableDefinition& definition, const std::string& object, DataClaims* data = nullptr) {
    const std::size_t count = definition.realIndexes().size();
    std::vector<HeldBack> trees(count);
    // Each thread reads the next tree no other has taken.
    std::atomic<std::size_t> nextTree{0};
    std::vector<KeptThread> reading;
    for (std::size_t t = 0; t < std::min(reading_.treeReaders.size(), count); ++t) {
      try {
        reading.emplace_back([&, t] {
          for (std::size_t i = nextTree++; i < count; i = nextTree++)
            index(reading_.treeReaders[t]->file(), definition, i, object, trees[i]);
        });
      } catch (const std::system_error&) {
        break;  // fewer threads read all the trees
      }
    }
    if (reading.empty()) return false;
    std::uint64_t& rowCount = ownership_.liveRows_[definition.page()];
    const std::uint64_t countBefore = rowCount;
    RowsBeside rowsRead(*this, ownership_.pageCount());
    try {
      rows(definition, object, rowsRead, data);
      if (data) settle(*data);
    } catch (...) {
      reading.clear();  // however the rows' reading ends, no tree's outlives it
      throw;
    }
    for (KeptThread& tree : reading) tree.join();
    HeldBack lvMaps;
    longValueMaps(definition, object, lvMaps);
    const bool contested = std::any_of(trees.begin(), trees.end(), [&](const HeldBack& tree) {
      return tree.contests(rowsRead.taken(), ownership_);
    });
    if (contested || lvMaps.contests(rowsRead.taken(), ownership_)) {
      rowsRead.undo();
      rowCount = countBefore;
      if (visitor_) visitor_->tableBegins(definition);
      indexes(file_, definition, object, inTurn_);
      longValueMaps(definition, object, inTurn_);
      rows(definition, object, inTurn_);
      return true;
    }
    for (const HeldBack& tree : trees) tree.applyTo(*this);
    lvMaps.applyTo(*this);
    rowsRead.tell();
    return true;
  }

  Database& database_;
  PageFile& file_;
  const Format& format_;
  PageOwnership& ownership_;
  const Problem& problem_;
  Visitor* visitor_;
  WalkReading reading_;
  InTurn inTurn_;
  std::uint32_t mapStorageId_;
};

namespace {

// Walks the live rows `cursor` lists, each counted into `count`, split whole
// (the first of its fields that lies outside it is its fault) and into the
// columns `split` names, then passed to `visit(fields)` (null for a row that
// cannot be split whole) and to `after(fields, place)`. A page whose rows
// cannot be listed is passed to `unreadable()`. What cannot be read is
// passed to `report(page, message)`, the walk going on past it: each call of
// next() moves past one slot or page even when it throws, so the walk ends.
template <class Visit, class After, class Unreadable, class Report>
void walkRows(RowCursor& cursor, const std::vector<std::size_t>& split, std::uint64_t& count, Visit&& visit,
              After&& after, Unreadable&& unreadable, Report&& report) {
  std::vector<RowField> fields;  // the row's, their storage kept row after row
  std::vector<RowField> whole;   // a row split whole, to find its fault
  for (;;) {
    try {
      if (!cursor.next()) break;
    } catch (const Error& error) {
      report(cursor.position().page, error.what());
      unreadable();
      continue;
    }
    ++count;
    const RowPointer at = cursor.position();
    try {
      try {
        const RowReader& reader = cursor.reader();
        if (!reader.certainlySplits(cursor.bytes())) reader.split(cursor.bytes(), whole);
        reader.splitColumns(cursor.bytes(), split, fields);
      } catch (const Error&) {
        visit(nullptr);
        throw;
      }
      visit(&fields);
      after(fields, at);
    } catch (const Error& error) {
      report(at.page, "row " + std::to_string(at.row) + ": " + error.what());
    }
  }
}

}  // namespace

void PageOwnership::Walk::rows(const TableDefinition& definition, const std::string& object, Claims& claims,
                               DataClaims* data) {
  std::unique_ptr<RowCursor> cursor;
  try {
    cursor = database_.rows(definition);
  } catch (const Error& error) {
    claims.report(definition.ownedMap().page, object, std::string("usage map unreadable: ") + error.what());
    if (visitor_) visitor_->rowsUnreadable(definition);
    return;
  }
  std::uint64_t& count = ownership_.liveRows_[definition.page()];
  const std::uint32_t lvId = numberOf(longValuesObject(object));
  std::vector<std::size_t> longValueColumns;
  std::vector<bool> read(definition.columns().size());
  if (visitor_) visitor_->fieldsRead(definition, read);
  for (std::size_t i = 0; i < definition.columns().size(); ++i) {
    if (!definition.columns()[i].isLongValue()) continue;
    longValueColumns.push_back(i);
    read[i] = true;
  }
  // The columns split out of each row: those read.
  std::vector<std::size_t> split;
  for (std::size_t i = 0; i < read.size(); ++i)
    if (read[i]) split.push_back(i);
  if (longValueColumns.empty() && rowsApart(definition, object, claims, cursor, split, data)) return;
  LongValueReader longValues(file_, format_);
  ChainPages visited;  // the pages of a long value's rows
  auto longValuesOf = [&](const std::vector<RowField>& fields, RowPointer at) {
    for (std::size_t i : longValueColumns) {
      if (fields[i].isNull || !fields[i].present) continue;
      visited.clear();
      bool begun = false;
      try {
        if (visitor_) {
          visitor_->longValueBegins(definition, i, readLongValueField(fields[i].bytes).length);
          begun = true;
        }
        longValues.readParts(
            fields[i].bytes, [&](ByteView part) { if (begun) visitor_->longValuePart(definition, i, part); },
            [&visited](RowPointer row) { visited.add(row.page); });
      } catch (const Error& error) {
        claims.report(at.page, object, "row " + std::to_string(at.row) + ", column '" +
                                           definition.columns()[i].name + "': " + error.what());
      }
      if (begun) visitor_->longValueEnds(definition, i);
      visited.forEach([&](PageNumber page) { claims.claim(page, Kind::LongValues, lvId); });
    }
  };
  walkRows(
      *cursor, split, count,
      [&](const std::vector<RowField>* fields) {
        if (visitor_) visitor_->row(definition, *cursor, fields);
      },
      longValuesOf, [&] { if (visitor_) visitor_->rowsUnreadable(definition); },
      [&](PageNumber page, const std::string& message) { claims.report(page, object, message); });
}

bool PageOwnership::Walk::rowsApart(const TableDefinition& definition, const std::string& object, Claims& claims,
                                    std::unique_ptr<RowCursor>& cursor, const std::vector<std::size_t>& split,
                                    DataClaims* data) {
  const PageSet& owned = cursor->ownedPages().pages();
  if (!visitor_ || reading_.rowReaders.empty() || owned.empty() || owned.size() < reading_.rowsApartFrom)
    return false;
  // The runs of pages the map marks pages of, in order, each with what takes
  // its rows, asked here, before any is walked.
  struct Run {
    PageNumber first = 0;
    std::unique_ptr<Visitor::RowsApart> visitor;
    std::vector<std::pair<PageNumber, std::string>> problems;
    std::uint64_t count = 0;
    std::exception_ptr failed;
    // The pages of `data`'s map from `first` up to the next run's (from
    // page 0 for the first run, to the end for the last), read on the run's
    // thread, up to the first that could not be read, with what that threw.
    std::vector<MarkedPage> marked;
    std::exception_ptr markingFailed;
  };
  // Runs of the length so many pages are dealt out in (Visitor::rowsApart).
  const PageNumber runLength = pagesARun(owned.size());
  std::vector<Run> runs;
  for (PageNumber first : owned.runsHolding(runLength)) {
    Run& run = runs.emplace_back();
    run.first = first;
    run.visitor = visitor_->rowsApart(definition);
    if (!run.visitor) return false;
  }
  // Promises: the pages of `data`'s map the run at `at` marks read from
  // `database`'s opening, up to one that cannot be read.
  auto markPages = [&](Database& database, std::size_t at) {
    Run& run = runs[at];
    const PageSet& pages = data->owned->pages();
    const bool last = at + 1 == runs.size();
    const PageNumber end = last ? 0 : runs[at + 1].first;
    try {
      for (auto page = pages.firstFrom(at == 0 ? 0 : run.first); page && (last || *page < end);
           page = pages.firstFrom(*page + 1))
        run.marked.push_back(markedPage(database.file(), *page, definition.page()));
    } catch (...) {
      run.markingFailed = std::current_exception();
    }
  };
  // Promises: the run's pages marked (with `data`), then its rows walked by
  // `walker`, made from `database`'s opening when there is none yet: one
  // for all the runs a thread walks, which reads the map once. What it met
  // held in the run.
  auto walkRun = [&](Database& database, std::unique_ptr<RowCursor>& walker, std::size_t at) {
    Run& run = runs[at];
    if (data && data->owned) {
      markPages(database, at);
      if (run.markingFailed) return;
    }
    try {
      try {
        if (!walker) walker = database.rows(definition);
      } catch (const Error& error) {
        run.problems.emplace_back(definition.ownedMap().page, std::string("usage map unreadable: ") + error.what());
        run.visitor->rowsUnreadable();
        return;
      }
      walker->restrictTo(run.first, run.first + runLength);
      walkRows(
          *walker, split, run.count,
          [&](const std::vector<RowField>* fields) { run.visitor->row(*walker, fields); },
          [](const std::vector<RowField>&, RowPointer) {}, [&] { run.visitor->rowsUnreadable(); },
          [&](PageNumber page, const std::string& message) { run.problems.emplace_back(page, message); });
    } catch (...) {
      run.failed = std::current_exception();
    }
  };
  // The runs are walked on a thread for each opening, and joined here in
  // order.
  std::uint64_t& count = ownership_.liveRows_[definition.page()];
  const auto threads = static_cast<unsigned>(reading_.rowReaders.size());
  workInOrder(
      runs.size(), threads, std::size_t{4} * threads,
      [&](unsigned thread) -> std::function<void(std::size_t)> {
        // Read by the walk's own definition, which the reader's opening
        // need not read again (nor hold, for every table, as the walk goes
        // on).
        Database* reader = reading_.rowReaders[thread];
        auto cursor = std::make_shared<std::unique_ptr<RowCursor>>();
        return [&walkRun, reader, cursor](std::size_t run) { walkRun(*reader, *cursor, run); };
      },
      [&](std::size_t run) { walkRun(database_, cursor, run); },
      [&](std::size_t at) {
        Run& run = runs[at];
        if (data && data->owned) {
          for (const MarkedPage& marked : run.marked) claimMarked(*data, marked);
          if (run.markingFailed) std::rethrow_exception(run.markingFailed);
          run.marked = std::vector<MarkedPage>();
        }
        if (run.failed) std::rethrow_exception(run.failed);
        for (const auto& [page, message] : run.problems) claims.report(page, object, message);
        count += run.count;
        visitor_->joinRows(definition, std::move(run.visitor));
        run.problems = std::vector<std::pair<PageNumber, std::string>>();  // their memory let go
      });
  if (data) data->pagesClaimed = true;
  return true;
}

PageOwnership::Owner PageOwnership::owner(PageNumber page) const {
  const std::uint32_t owner = owners_.get(page);
  return Owner{static_cast<Kind>(owner & ((1u << kKindBits) - 1)), objects_[owner >> kKindBits]};
}

std::uint32_t PageOwnership::objectId(const std::string& object) {
  auto [found, added] = objectIds_.try_emplace(object, static_cast<std::uint32_t>(objects_.size()));
  if (added) objects_.push_back(object);
  return found->second;
}

bool PageOwnership::claim(PageNumber page, Kind kind, std::uint32_t object) {
  if (page >= owners_.size()) return true;
  const std::uint32_t claimed = code(kind, object);
  const std::uint32_t current = owners_.get(page);
  if (current == 0) {
    owners_.set(page, claimed);
    return true;
  }
  const Kind currentKind = owner(page).kind;
  if (kind == Kind::MapStorage && currentKind == Kind::MapStorage) return true;
  return current == claimed;
}

std::uint64_t PageOwnership::liveRows(PageNumber definitionPage) const {
  auto found = liveRows_.find(definitionPage);
  return found == liveRows_.end() ? 0 : found->second;
}

std::uint32_t PageOwnership::unreachablePages() const {
  return owners_.count(0);
}

PageOwnership PageOwnership::build(Database& database, const Problem& problem, Visitor* visitor,
                                   const WalkReading& reading) {
  PageOwnership ownership;
  ownership.owners_ = PageOwners(database.file().pageCount());
  Walk walk(database, ownership, problem, visitor, reading);
  walk.claim(0, Kind::Header, "header");
  walk.pageOne();
  std::map<PageNumber, const CatalogEntry*> tablesByPage;
  for (const CatalogEntry* table : database.tables(true)) tablesByPage[table->definitionPage()] = table;
  for (const CatalogEntry* table : database.tables(true)) {
    const std::string object = "table '" + table->name + "'";
    const TableDefinition* definition = nullptr;
    try {
      definition = &database.definition(*table);
    } catch (const Error& error) {
      walk.report(table->definitionPage(), object, error.what());
      continue;
    }
    walk.table(*definition, object, tablesByPage);
  }
  return ownership;
}

}  // namespace morvane::jet
