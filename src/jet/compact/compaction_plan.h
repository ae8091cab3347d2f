#ifndef MORVANE_JET_COMPACTION_PLAN_H
#define MORVANE_JET_COMPACTION_PLAN_H

#include <functional>
#include <map>
#include <span>
#include <vector>

#include "compact/row_places.h"
#include "compact/source_beside.h"
#include "jet/database.h"
#include "repair/database_salvage.h"

namespace morvane::jet {

// Where a compaction puts what it keeps of a source database. The copy
// begins with the pages kept as they are, in this order: the header, the
// global map page and its bitmap pages, every table's definition pages (in
// the order of their first pages) and the pages holding usage map rows (in
// the order the tables name them). Then come each table's data pages, its
// live rows packed into as few as hold them in the order readers list them
// (a forwarded row where its bytes are, its stub and the gaps gone).
// Everything else is rebuilt from the rows and follows, placed by the
// writer as it builds it: long values, index trees, the bitmap pages of
// maps too large to be inline. Table definitions come first so that a
// table's id (its definition's page) is known before any index key holding
// it is written; each table's rows are placed before its index entries
// point at them. Compacting the copy again places every page where it is.
// A repair plans the same way, with each table's rows those its salvage
// kept, in the order it read them; a usage map that cannot be read (its row
// or a bitmap page lay past the end of a file cut short) is given a new
// row, on pages of such rows placed after the kept ones.
// The plan holds a few numbers per page (RowPlaces), none per live row but
// for forwarded rows, and with a repair a pair of row pointers per row.
class CompactionPlan {
 public:
  // Requires: an open database; `salvage`, when given, built from it and
  // outliving the plan.
  // Promises: the plan. Without a salvage, the rows are those the maps
  // give: the plan of a sound database, which the checker must have found
  // so before a copy made by the plan is trusted (a damaged one may give
  // Error or a plan that leaves out what its damage hides). With a salvage,
  // the rows are those the salvage kept, and faults are its business.
  // What placing a large table's rows with threads beside the planner's
  // takes: the source's openings, which read its pages a run of
  // kPagesSizedTogether at a time while the planner places the rows of the
  // runs before (the plan is the same).
  struct Beside {
    SourceBeside source;
    // A table whose map marks fewer pages is placed in one read of its own.
    std::uint32_t pagesAtLeast = kPagesWorthBeside;
  };
  static constexpr PageNumber kPagesSizedTogether = 128;
  static constexpr std::uint32_t kPagesWorthBeside = 2 * kPagesSizedTogether;
  // With `beside` (without a salvage), a large table's pages are read on
  // threads beside this one; the same plan.
  static CompactionPlan build(Database& source, const DatabaseSalvage* salvage = nullptr,
                              const Beside* beside = nullptr);
  CompactionPlan(CompactionPlan&&) = default;
  CompactionPlan(const CompactionPlan&) = delete;
  CompactionPlan& operator=(const CompactionPlan&) = delete;

  // The source's tables (its catalog's entries) in the order the copy
  // places them: by the page of their definitions. A repair leaves out the
  // tables its salvage lost.
  const std::vector<const CatalogEntry*>& tables() const { return tables_; }

  // True for a catalog row (where it is listed) the copy leaves out: that
  // of a table a repair lost.
  bool dropsCatalogRow(RowPointer listed) const { return salvage_ && salvage_->dropsCatalogRow(listed); }

  // Pages the plan places: the first page number left for rebuilt pages.
  std::uint32_t plannedPageCount() const { return plannedPageCount_; }
  // True for a source page the copy holds as it is (with its references
  // mapped).
  bool keeps(PageNumber source) const { return newNumbers_.contains(source); }
  // The kept source pages in the copy's order.
  const std::vector<PageNumber>& keptPages() const { return keptPages_; }

  // Promises: where the copy holds the usage map row that was at `source`:
  // its new row, or the same row of its page's new number.
  RowPointer newMapRow(RowPointer source) const;
  // Usage maps given a new row, by their source place, and the length of
  // each such row.
  const std::map<RowPointer, RowPointer>& relocatedMaps() const { return relocatedMaps_; }
  std::size_t relocatedMapSize() const;

  // Requires: keeps(source). Promises: the page's number in the copy;
  // Error naming `what` for a page the copy does not hold as it is.
  PageNumber newNumber(PageNumber source, const char* what) const;

  // Where the copy holds the row listed at `source` (a live row, or the stub
  // of a forwarded one); Error for a row that is not live.
  RowPointer newRow(RowPointer source) const;
  // Requires: as many `copy` as `source`.
  // Promises: copy[i] is newRow(source[i]); faster for rows at random among
  // the source's pages (RowPlaces::placesOf).
  void newRows(std::span<const RowPointer> source, std::span<RowPointer> copy) const;
  // True when the copy holds the table's rows in the order of the places
  // they are listed at (no row of it forwarded, or a repair, which places
  // rows by where they are listed): newRow keeps their order.
  bool keepsRowOrder(PageNumber table) const { return tableRows(table).keepsOrder; }

  // The number of live rows the copy holds of the table whose definition is
  // on `table`.
  std::uint32_t rowCount(PageNumber table) const;
  // What forEachRow passes each row: where it is listed (a forwarded row
  // at its stub), where the copy holds it, and the bytes the copy stores
  // for it before its references are mapped (as the salvage left them, or
  // as the source stores them).
  using RowVisit = std::function<void(RowPointer listed, RowPointer place, ByteView stored)>;
  // Requires: a definition of the source the plan holds.
  // Promises: the table's live rows passed to `visit` in the order the copy
  // holds them (the order readers list them, a forwarded row where its
  // bytes are, or a repair's). The source's pages are read in order, once.
  void forEachRow(Database& source, const TableDefinition& definition, const RowVisit& visit) const;
  // Requires: no repair; `source` the plan's source or another opening of
  // it; [first, end) among the table's data pages (dataPages()).
  // Promises: the rows the copy holds on those pages passed to `visit` as
  // forEachRow passes them. Reads nothing but `source` and the plan:
  // ranges of pages may be walked on several threads at once, each with an
  // opening of its own.
  void forEachRowOnPages(Database& source, const TableDefinition& definition, PageNumber first, PageNumber end,
                         const RowVisit& visit) const;

  // The copy's data pages of the table whose definition is on `table`:
  // consecutive from `first`, `count` of them.
  struct DataPages {
    PageNumber first = 0;
    std::uint32_t count = 0;
  };
  const DataPages& dataPages(PageNumber table) const;

  // A table id (its definition page, possibly with flags in the top byte)
  // mapped to its id in the copy; any other object id unchanged.
  std::int32_t newObjectId(std::int32_t id) const;
  // The columns (indexes into definition.columns()) that hold object ids,
  // for the table whose definition is on `table`; empty for most tables.
  const std::vector<std::size_t>& objectIdColumns(PageNumber table) const;
  // Requires: a definition of the source the plan holds.
  // Promises: the columns (ascending) whose fields the copy may store other
  // bytes in than the source: long values (stored out of line, their data
  // moves) and object ids (mapped). A row of a table with none is copied as
  // it is stored.
  std::vector<std::size_t> rewritableColumns(const TableDefinition& definition) const;
  // Requires: a real index of a definition of the source.
  // Promises: the entries the copy's index is built from, keys as the source
  // stores them, rows at their listed places: rebuilt from the rows kept for
  // a table the salvage repairs, else read from the source's tree.
  std::vector<IndexEntry> sourceEntries(Database& source, const TableDefinition& definition,
                                        std::size_t realIndex) const;
  // Promises: the same entries passed to `visit` one at a time, the source's
  // tree read a leaf page at a time.
  void forEachSourceEntry(Database& source, const TableDefinition& definition, std::size_t realIndex,
                          const IndexEntrySink& visit) const;

  // Requires: `key` is an entry key of real index `realIndex` of the table on
  // `table`. Promises: the key with every object id in it mapped.
  void rewriteKey(const TableDefinition& definition, std::size_t realIndex, Bytes& key) const;

 private:
  // A table's rows in the copy: its data pages and how many rows they hold.
  struct TableRows {
    DataPages pages;
    std::uint32_t rowCount = 0;
    bool keepsOrder = false;
  };

  CompactionPlan() = default;
  const TableRows& tableRows(PageNumber table) const;
  void keep(PageNumber source);
  // Promises: the tables the copy holds in their order, each one's
  // definition pages kept, then the bitmap pages of page 1's maps.
  void keepDefinitions(Database& source);
  // Promises: the pages holding the tables' usage map rows kept; with a
  // salvage, each map that cannot be read given a new row instead.
  void keepMaps(Database& source);
  // Promises: each table's live rows packed into as few pages as hold them,
  // in the order readers list them (the salvage's in a repair), on
  // consecutive pages from plannedPageCount(); a table that had data pages
  // keeps one even when it has no rows. Long values change where they are,
  // not a row's size.
  void placeRows(Database& source, const Beside* beside);
  // Requires: a salvage. Promises: the rows it kept of the table, as the
  // copy stores them before its references are mapped.
  Bytes salvagedRowBytes(Database& source, const TableDefinition& definition, RowPointer listed) const;
  // Promises: each table's id mapped to its new one, and the columns that
  // hold object ids found.
  void mapObjectIds(Database& source);

  const DatabaseSalvage* salvage_ = nullptr;
  std::map<RowPointer, RowPointer> relocatedMaps_;
  std::vector<const CatalogEntry*> tables_;
  std::map<PageNumber, PageNumber> newNumbers_;  // kept source page to its number
  std::vector<PageNumber> keptPages_;
  std::uint32_t plannedPageCount_ = 0;
  PageNumber firstDataPage_ = 0;  // the copy's data pages follow from here
  std::map<PageNumber, TableRows> tableRows_;
  RowPlaces rowPlaces_;
  std::map<std::int32_t, std::int32_t> objectIds_;
  std::map<PageNumber, std::vector<std::size_t>> objectIdColumns_;
};

}  // namespace morvane::jet

#endif
