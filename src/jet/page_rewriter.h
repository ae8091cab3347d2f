#ifndef MORVANE_JET_PAGE_REWRITER_H
#define MORVANE_JET_PAGE_REWRITER_H

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "compaction_plan.h"

namespace morvane::jet {

// Turns kept pages of a source database into pages of its compacted copy:
// the same bytes, with every page number and table id they store mapped by
// the plan. Pages come out decoded; encoding them is the writer's business.
class PageRewriter {
 public:
  // Requires: `source` and `plan` outlive the rewriter; `plan` was built
  // from `source`.
  PageRewriter(Database& source, const CompactionPlan& plan);
  PageRewriter(const PageRewriter&) = delete;
  PageRewriter& operator=(const PageRewriter&) = delete;

  using PageSink = std::function<void(PageNumber, Bytes)>;

  // Requires: plan.keeps(page), and `page` is neither a table definition
  // page nor a data page of a packed table.
  // Promises: the page as the copy holds it, or Error when a reference in it
  // points at a page the copy does not hold.
  Bytes rewritePage(PageNumber page);

  // Requires: a definition of the source.
  // Promises: when the plan packs the table, each of its data pages as the
  // copy holds them passed to `emit` with its new number, in order.
  void rewriteTableData(const TableDefinition& definition, const PageSink& emit);

  // Requires: a definition of the source.
  // Promises: its pages as the copy holds them, each with its new number.
  std::vector<std::pair<PageNumber, Bytes>> rewriteDefinition(const TableDefinition& definition);

 private:
  // Promises: the definition on `page`, or Error naming `what` when no table
  // of the catalog has it.
  const TableDefinition& definitionOn(PageNumber page, const char* what);
  void rewriteDataPage(PageNumber number, Bytes& page);
  void rewriteTableRow(const TableDefinition& definition, std::span<std::uint8_t> row);
  void rewriteLongValuePage(PageNumber number, Bytes& page);
  void rewriteIndexPage(PageNumber number, Bytes& page);
  void mapRowPointer(std::span<std::uint8_t> bytes, std::size_t at, const char* what);
  void mapPageNumber(std::span<std::uint8_t> bytes, std::size_t at, const char* what);

  Database& source_;
  const CompactionPlan& plan_;
  std::map<PageNumber, const CatalogEntry*> tables_;  // by definition page
};

}  // namespace morvane::jet

#endif
