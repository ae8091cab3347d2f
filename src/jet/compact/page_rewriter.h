#ifndef MORVANE_JET_PAGE_REWRITER_H
#define MORVANE_JET_PAGE_REWRITER_H

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "base/page_runs.h"
#include "compact/compaction_plan.h"
#include "compact/compaction_progress.h"
#include "compact/copy_digest.h"
#include "compact/source_beside.h"
#include "storage/data_page_builder.h"
#include "storage/usage_map.h"

namespace morvane::jet {

class IndexTreeBuilder;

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
  // With `beside`, a large table none of whose fields the copy changes (no
  // long values, no object ids) has its data pages written on threads of
  // their own, a run of pages (pagesARun) at a time, each reading its own
  // opening of the source and passing its pages to beside->writePages: the
  // same pages, bytes and digest.
  struct DataBeside;
  // A table of fewer data pages than two long runs has them written in turn.
  static constexpr std::uint32_t kPagesWorthDataBeside = 2 * kPagesInALongRun;
  std::map<RowPointer, PageSet> rewriteTableData(const TableDefinition& definition, const PageSink& emit,
                                                const std::function<PageNumber()>& allocate,
                                                const DataBeside* beside = nullptr);

  // What writing a table's data pages on threads beside the writer's takes:
  // the source's openings, and a way to write pages from any of them at
  // once.
  struct DataBeside {
    SourceBeside source;
    // Writes `pages` (whole pages, decoded, from page `first` on) into the
    // copy; called from several threads at once.
    std::function<void(PageNumber first, ByteView pages)> writePages;
    // A table of fewer data pages has them written in turn.
    std::uint32_t pagesAtLeast = kPagesWorthDataBeside;
  };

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

  // A table of fewer rows has its trees built in turn: handing a tree to a
  // kept thread (a spool made for its leaves, the thread woken) costs about
  // what building a tree of a few hundred entries does (the openings the
  // threads read are lent from one table to the next, SourceOpenings).
  static constexpr std::uint32_t kRowsWorthTreesBeside = 1024;

  // What building index trees on threads beside the writer's takes: the
  // source's openings, and the folder of the copy, where their leaves are
  // set aside until the trees before them are placed (PageSpool).
  struct TreesBeside {
    SourceBeside source;
    std::filesystem::path spoolFolder;
    // A table of fewer rows has its trees built in turn.
    std::uint32_t rowsAtLeast = kRowsWorthTreesBeside;
  };
  // A tree of the copy: its pages [first, end) and its root.
  struct RebuiltTree {
    PageNumber first = 0;
    PageNumber end = 0;
    PageNumber root = 0;
  };
  // The trees of one table being built on threads beside the writer's;
  // ending them stops and joins their threads.
  class TreesUnderWay;
  struct EndTrees {
    void operator()(TreesUnderWay* trees) const;
  };
  using TreesBegun = std::unique_ptr<TreesUnderWay, EndTrees>;
  // Requires: a definition of the source; `beside`, when given, outlives
  // what this returns.
  // Promises: for a table of at least beside->rowsAtLeast rows whose
  // indexes hold no object ids, its trees begun on up to
  // beside->source.threads threads of their own, each reading its own
  // opening of the source, their leaves set aside on disk (PageSpool)
  // until they are placed; when
  // `firstPageKnown` (the trees are placed next), all but the first, which
  // is built in place. Null, with nothing begun, for another table, for one
  // with no tree to begin, without `beside` or where no spool can be had.
  // The trees can be built while the data is written: they read nothing the
  // writing makes.
  TreesBegun beginIndexes(const TableDefinition& definition, const TreesBeside* beside, bool firstPageKnown);
  // Requires: a definition of the source; `underWay` what beginIndexes
  // gave for it (null: none begun).
  // Promises: each real index of the table rebuilt as rebuildIndex rebuilds
  // it, the trees one after another from `firstPage` in the order of the
  // indexes, their pages passed to `emit` in ascending order: the same
  // pages, bytes and digests whether or not threads helped. A tree no
  // thread has taken yet, when its turn comes, is built here, in place once
  // every tree before it is placed; one whose leaves the disk could not
  // hold is built again in place. Error as rebuildIndex gives it, for the
  // first index in order that fails.
  std::vector<RebuiltTree> rebuildIndexes(const TableDefinition& definition, PageNumber firstPage,
                                          const PageSink& emit, TreesBegun underWay);

  // Requires: a definition of the source; `roots` the root page in the copy
  // of each of its real indexes.
  // Promises: its pages as the copy holds them, each with its new number.
  std::vector<std::pair<PageNumber, Bytes>> rewriteDefinition(const TableDefinition& definition,
                                                              const std::vector<PageNumber>& roots);

 private:
  // The usage map pointer at `at` mapped to where the copy holds that map.
  void mapMapPointer(std::span<std::uint8_t> bytes, std::size_t at);
  void mapPageNumber(std::span<std::uint8_t> bytes, std::size_t at, const char* what);

  // Requires: `source` this rewriter's source or another opening of it,
  // `definition` read from it; an index whose keys hold no object ids.
  // Promises: the entries of the copy's index added to `builder` in Jet's
  // order, keys as stored, rows at their places in the copy, and digested
  // into `digest`. Reads nothing but `source` and the plan.
  void copyEntries(Database& source, const TableDefinition& definition, std::size_t realIndex,
                   IndexTreeBuilder& builder, EntriesDigest& digest) const;

  // Requires: a table none of whose fields the copy changes, of at least
  // one data page.
  // Promises: its data pages written as rewriteTableData writes them, by
  // `beside`'s threads and this one, and its rows digested into the
  // table's expected rows; Error for the first run of pages, in order,
  // that failed.
  void writeDataBeside(const TableDefinition& definition, const DataBeside& beside);
  // Requires: `source` this rewriter's source or another opening of it,
  // `definition` read from it; [first, end) among the table's data pages.
  // Promises: those pages built from their rows and passed to
  // `writePages` a few at a time, their rows digested into `digest`.
  void writeDataPages(Database& source, const TableDefinition& definition, PageNumber first, PageNumber end,
                      RowsDigest& digest, const std::function<void(PageNumber, ByteView)>& writePages) const;

  // Promises: rebuildIndex's tree from `firstPage`, with the pages it took.
  RebuiltTree rebuildTree(const TableDefinition& definition, std::size_t realIndex, PageNumber firstPage,
                          const PageSink& emit);
  // Promises: the table's expected index digests, one for each real index.
  std::vector<EntriesDigest>& expectedIndexes(const TableDefinition& definition);

  // Index entries whose rows are looked up at once (rebuildIndex).
  static constexpr std::size_t kEntriesLookedUpTogether = 64;

  Database& source_;
  const CompactionPlan& plan_;
  ExpectedCopy& expected_;
};

}  // namespace morvane::jet

#endif
