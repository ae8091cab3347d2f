// A table's index trees built on threads beside the writer's come out as
// the trees built one after another: the same pages at the same numbers,
// the same roots and the same digests of what the copy must hold, on every
// fixture; and a tree that cannot be read fails the rebuild as it does in
// turn.

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "compact_support.h"
#include "compact/compaction_plan.h"
#include "compact/page_rewriter.h"
#include "compact/page_spool.h"
#include "fixtures.h"
#include "jet/database.h"
#include "storage/index_tree.h"

namespace morvane::jet::testing {
namespace {

namespace fs = std::filesystem;
using morvane::testing::ScratchDir;

struct Rebuilt {
  std::map<PageNumber, Bytes> pages;
  std::vector<PageRewriter::RebuiltTree> trees;
  std::vector<EntriesDigest> digests;
};

// Requires: `beside` null, or its folder one a spool can be made in.
// Promises: the table's trees rebuilt from `firstPage` by a rewriter of
// its own, begun beside with `beside` (the first in place when
// `firstPageKnown`); the pages emitted, which come in ascending order,
// each once.
Rebuilt rebuild(Database& source, const CompactionPlan& plan, const TableDefinition& definition,
                PageNumber firstPage, const PageRewriter::TreesBeside* beside, bool firstPageKnown = false) {
  Rebuilt rebuilt;
  ExpectedCopy expected;
  PageRewriter rewriter(source, plan, expected);
  PageRewriter::TreesBegun begun = rewriter.beginIndexes(definition, beside, firstPageKnown);
  if (beside) {
    EXPECT_NE(begun, nullptr) << "no tree begun beside";
  }
  PageNumber last = 0;
  rebuilt.trees = rewriter.rebuildIndexes(definition, firstPage, [&](PageNumber number, Bytes page) {
    EXPECT_TRUE(rebuilt.pages.empty() || number > last) << "page " << number << " after page " << last;
    last = number;
    rebuilt.pages.emplace(number, std::move(page));
  }, std::move(begun));
  rebuilt.digests = expected[definition.page()].indexes;
  return rebuilt;
}

void expectSame(const Rebuilt& inTurn, const Rebuilt& beside) {
  ASSERT_EQ(beside.trees.size(), inTurn.trees.size());
  for (std::size_t i = 0; i < inTurn.trees.size(); ++i) {
    EXPECT_EQ(beside.trees[i].first, inTurn.trees[i].first) << "tree " << i;
    EXPECT_EQ(beside.trees[i].end, inTurn.trees[i].end) << "tree " << i;
    EXPECT_EQ(beside.trees[i].root, inTurn.trees[i].root) << "tree " << i;
  }
  EXPECT_TRUE(beside.digests == inTurn.digests) << "the copy's expected entries differ";
  ASSERT_EQ(beside.pages.size(), inTurn.pages.size());
  for (const auto& [number, page] : inTurn.pages) {
    ASSERT_TRUE(beside.pages.contains(number)) << "page " << number;
    ASSERT_TRUE(beside.pages.at(number) == page) << "page " << number;
  }
}

PageRewriter::TreesBeside treesBeside(const Database& source, const fs::path& path,
                                      const std::optional<std::string>& password,
                                      const fs::path& folder, unsigned threads) {
  // Every table's trees are built beside, however few its rows.
  return {sourceBeside(source, path, password, threads), folder, 0};
}

TEST(TreesBeside, EveryFixtureTableRebuildsToTheSamePagesAsInTurn) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  ASSERT_NE(PageSpool::in(scratch.path(), 4096), nullptr) << "no spool can be made in " << scratch.path();
  std::size_t tablesCompared = 0;
  forEachPlannedFixtureTable([&](const fs::path& path, const std::optional<std::string>& password,
                                 Database& source, const CompactionPlan& plan, const TableDefinition& definition) {
    if (definition.realIndexes().empty() || !plan.objectIdColumns(definition.page()).empty()) return;
    const PageNumber first = plan.plannedPageCount() + 7;
    Rebuilt inTurn;
    try {
      inTurn = rebuild(source, plan, definition, first, nullptr);
    } catch (const Error&) {
      return;  // a tree that cannot be read: below
    }
    for (unsigned threads : {1u, 3u}) {
      for (bool firstPageKnown : {false, true}) {
        if (firstPageKnown && definition.realIndexes().size() < 2) continue;  // nothing to begin beside
        SCOPED_TRACE("threads " + std::to_string(threads) + (firstPageKnown ? ", first in place" : ""));
        const PageRewriter::TreesBeside beside = treesBeside(source, path, password, scratch.path(), threads);
        expectSame(inTurn, rebuild(source, plan, definition, first, &beside, firstPageKnown));
      }
    }
    ++tablesCompared;
  });
  EXPECT_GT(tablesCompared, 10u) << "too few tables of two indexes or more to tell";
  EXPECT_TRUE(fs::is_empty(scratch.path())) << "a spool left a file behind";
}

// The third of Table1's four trees, its first leaf zeroed: built in turn or
// beside, the rebuild fails on it with the same error, whichever thread
// read it.
TEST(TreesBeside, ATreeThatCannotBeReadFailsTheRebuildAsInTurn) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  const fs::path path = scratch.copyIn(morvane::testing::fixturesDir() / "jet4" / "jk-indexTestV2003.mdb");
  {
    auto source = Database::open(path);
    const TableDefinition& definition = source->definition(*source->catalog().findTable("Table1"));
    ASSERT_GE(definition.realIndexes().size(), 3u);
    const IndexTree tree =
        IndexTree::read(source->file(), source->format(), definition.realIndexes()[2].rootPage);
    const PageNumber leaf = tree.entries().front().leafPage;
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(std::uint64_t{leaf} * source->format().pageSize));
    const std::string zeros(source->format().pageSize, '\0');
    file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  auto source = Database::open(path);
  const CompactionPlan plan = CompactionPlan::build(*source);
  const TableDefinition& definition = source->definition(*source->catalog().findTable("Table1"));
  auto failure = [&](const PageRewriter::TreesBeside* beside) -> std::string {
    try {
      rebuild(*source, plan, definition, plan.plannedPageCount(), beside, beside != nullptr);
    } catch (const Error& error) {
      return error.what();
    }
    return "no error";
  };
  const std::string inTurn = failure(nullptr);
  EXPECT_NE(inTurn, "no error");
  for (unsigned threads : {1u, 3u}) {
    const PageRewriter::TreesBeside beside = treesBeside(*source, path, std::nullopt, scratch.path(), threads);
    EXPECT_EQ(failure(&beside), inTurn) << "threads " << threads;
  }
  // A table too small for threads, or no folder for spools: in turn, the
  // same error.
  PageRewriter::TreesBeside few = treesBeside(*source, path, std::nullopt, scratch.path(), 3);
  few.rowsAtLeast = plan.rowCount(definition.page()) + 1;
  PageRewriter::TreesBeside nowhere = treesBeside(*source, path, std::nullopt, scratch.path() / "missing", 3);
  for (const PageRewriter::TreesBeside* inTurnAfterAll : {&few, &nowhere}) {
    ExpectedCopy expected;
    PageRewriter rewriter(*source, plan, expected);
    EXPECT_EQ(rewriter.beginIndexes(definition, inTurnAfterAll, false), nullptr);
  }
}

}  // namespace
}  // namespace morvane::jet::testing
