#ifndef MORVANE_JET_COMPACTION_PLAN_H
#define MORVANE_JET_COMPACTION_PLAN_H

#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "database.h"

namespace morvane::jet {

// What a compaction keeps of a source database and where each kept thing
// goes. The copy holds exactly the pages something reaches (the header, the
// global map, and from the catalog each table's definition, usage maps, data
// pages, index trees and long-value pages), in their source order, numbered
// densely from 0; each table's rows are packed into the first of its data
// pages, in row order, and the rest of its data pages dropped (a table with
// forwarded rows keeps its data pages as they are). Keeping the order makes
// the renumbering monotonic, which is what lets everything else be rewritten
// in place:
//   - a usage map never needs more room than it had (the pages it marks only
//     move closer together),
//   - index entries keep their order when the row pointers and table ids
//     inside them are mapped (packing keeps a table's rows in their order),
//   - compacting the copy again maps every page and row to itself.
class CompactionPlan {
 public:
  // Requires: an open database.
  // Promises: the plan, or Error naming the first structural fault met (a
  // compaction copies a sound database; it does not guess around damage).
  static CompactionPlan build(Database& source);
  CompactionPlan(CompactionPlan&&) = default;
  CompactionPlan(const CompactionPlan&) = delete;
  CompactionPlan& operator=(const CompactionPlan&) = delete;

  std::uint32_t sourcePageCount() const { return static_cast<std::uint32_t>(newNumbers_.size()); }
  std::uint32_t newPageCount() const { return newPageCount_; }
  bool keeps(PageNumber source) const { return source < newNumbers_.size() && newNumbers_[source] != kDropped; }

  // Requires: keeps(source). Promises: the page's number in the copy;
  // Error naming `what` for a page the copy does not hold.
  PageNumber newNumber(PageNumber source, const char* what) const;
  // Kept pages below `source`: where the copy's numbering stands at `source`.
  PageNumber rank(PageNumber source) const;

  // Where the copy holds the row listed at `source` (a live row, or the stub
  // of a forwarded one); Error for a row of a packed table that is not live.
  RowPointer newRow(RowPointer source) const;

  // For a table whose rows are packed anew: the source data pages whose
  // places its packed pages take, ascending (the first holds its first
  // rows); nullptr for a table whose data pages are copied as they are.
  const std::vector<PageNumber>* packedPages(PageNumber table) const;
  // True for a source data page a packed table writes anew.
  bool isPackedDataPage(PageNumber source) const { return source < packedPages_.size() && packedPages_[source]; }

  // A table id (its definition page, possibly with flags in the top byte)
  // mapped to its id in the copy; any other object id unchanged.
  std::int32_t newObjectId(std::int32_t id) const;
  // The columns (indexes into definition.columns()) that hold object ids,
  // for the table whose definition is on `table`; empty for most tables.
  const std::vector<std::size_t>& objectIdColumns(PageNumber table) const;
  // Requires: `key` is an entry key of real index `realIndex` of the table on
  // `table`. Promises: the key with every object id in it mapped.
  void rewriteKey(const TableDefinition& definition, std::size_t realIndex, Bytes& key) const;

  // The rebuilt row of the usage map stored at `where`, or nullptr when no
  // kept object has a map there.
  const Bytes* newMapRow(RowPointer where) const;
  // The rebuilt content of a source bitmap page (type 5), or nullptr.
  const Bytes* newBitmapPage(PageNumber source) const;

  // Rows read through a forwarding stub: they are flagged deleted on their
  // page yet live.
  bool isForwardTarget(RowPointer row) const { return forwardTargets_.contains(row); }
  // Long-value rows of a chain: each begins with the pointer to the next.
  bool isChainedLongValueRow(RowPointer row) const { return chainedRows_.contains(row); }

  // The table and real index an index page belongs to, if any.
  struct IndexPageOwner {
    PageNumber table = 0;
    std::size_t realIndex = 0;
  };
  std::optional<IndexPageOwner> indexPageOwner(PageNumber source) const;
  // True for a data page holding rows of a table (its owner field names it).
  bool isTableDataPage(PageNumber source) const {
    return source < tableDataPages_.size() && tableDataPages_[source];
  }

 private:
  static constexpr PageNumber kDropped = 0xFFFFFFFF;
  CompactionPlan() = default;

  void planMap(Database& source, RowPointer where, bool isGlobalFreeMap);

  std::vector<PageNumber> newNumbers_;  // by source page; kDropped when not kept
  std::uint32_t newPageCount_ = 0;
  std::map<std::int32_t, std::int32_t> objectIds_;
  std::map<PageNumber, std::vector<std::size_t>> objectIdColumns_;
  std::map<RowPointer, Bytes> mapRows_;
  std::map<PageNumber, Bytes> bitmapPages_;
  std::set<RowPointer> forwardTargets_;
  std::set<RowPointer> chainedRows_;
  std::unordered_map<PageNumber, IndexPageOwner> indexPages_;
  std::vector<bool> tableDataPages_;  // by source page
  std::vector<bool> packedPages_;     // by source page
  std::map<PageNumber, std::vector<PageNumber>> packedTables_;
  // Source row (as listed) and the source page and row number it takes in a
  // packed table, sorted.
  std::vector<std::pair<RowPointer, RowPointer>> rowMoves_;
};

}  // namespace morvane::jet

#endif
