#ifndef MORVANE_JET_PAGE_REWRITER_H
#define MORVANE_JET_PAGE_REWRITER_H

#include <map>
#include <utility>
#include <vector>

#include "compact/compaction_plan.h"
#include "compact/copy_digest.h"
#include "storage/data_page_builder.h"
#include "storage/usage_map.h"

namespace morvane::jet {

// Turns a source database into the pages of its compacted copy as the plan
// places them: kept pages with every page number, table id and row pointer
// they store mapped, and the pages rebuilt from the rows (data pages, long
// values, index trees). Pages come out decoded; encoding them is the writer's business.
// What it rebuilds it digests as it reads it from the source, so that the
// copy can be compared with what it must hold without the source being
// read again (copy_digest.h).
class PageRewriter {
 public:
  // Requires: `source`, `plan` and `expected` outlive the rewriter; `plan`
  // was built from `source`.
  PageRewriter(Database& source, const CompactionPlan& plan, ExpectedCopy& expected);
  PageRewriter(const PageRewriter&) = delete;
  PageRewriter& operator=(const PageRewriter&) = delete;

  // Requires: plan.keeps(page), a data page holding usage map rows; `rows`
  // the copy's map rows by their source place, each of its source length.
  // Promises: the page with those rows in place of its own.
  Bytes rewriteMapPage(PageNumber page, const std::map<RowPointer, Bytes>& rows);

  // Requires: a definition of the source; `allocate` gives each new page
  // its number in the copy.
  // Promises: its data pages as the copy holds them, its live rows (their
  // bytes as the plan gives them) packed in the plan's order, passed to `emit` with their planned numbers; each
  // long value a row stores out of line written afresh, in row order, onto
  // long-value pages of its column's map (from `allocate`, also passed to
  // `emit`), the row's field pointing at it. Values no live row refers to
  // are left behind. The rows as the copy must hold them are digested into
  // the table's expected rows. Returns the pages each column map (by its
  // source place) now owns. Error when a column holding such values has no
  // map.
  std::map<RowPointer, PageSet> rewriteTableData(const TableDefinition& definition, const PageSink& emit,
                                                const std::function<PageNumber()>& allocate);

  // Requires: a definition of the source and the index of one of its real
  // indexes.
  // Promises: the index's tree built afresh from the plan's entries for it
  // (keys with their object ids mapped, row pointers mapped to the rows'
  // places in the copy, in Jet's order), its pages passed to `emit`
  // numbered from `firstPage`; the root's number; the entries digested into
  // the table's expected index. Holds the entries of one key and a batch
  // of entries whose rows are being looked up, or all of a system table's
  // index, whose keys hold ids.
  PageNumber rebuildIndex(const TableDefinition& definition, std::size_t realIndex, PageNumber firstPage,
                          const PageSink& emit);

  // Requires: a definition of the source; `roots` the root page in the copy
  // of each of its real indexes.
  // Promises: its pages as the copy holds them, each with its new number.
  std::vector<std::pair<PageNumber, Bytes>> rewriteDefinition(const TableDefinition& definition,
                                                              const std::vector<PageNumber>& roots);

 private:
  // The usage map pointer at `at` mapped to where the copy holds that map.
  void mapMapPointer(std::span<std::uint8_t> bytes, std::size_t at);
  void mapPageNumber(std::span<std::uint8_t> bytes, std::size_t at, const char* what);

  // Index entries whose rows are looked up at once (rebuildIndex).
  static constexpr std::size_t kEntriesLookedUpTogether = 64;

  Database& source_;
  const CompactionPlan& plan_;
  ExpectedCopy& expected_;
};

}  // namespace morvane::jet

#endif
