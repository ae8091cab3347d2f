// A table's data pages written on threads beside the writer's come out as
// the pages written in turn: the same pages at the same numbers and the same
// digest of the rows the copy must hold, for every fixture table the copy
// changes no field of and for a generated table over several runs of pages;
// a page that cannot be written fails the writing.

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "compact/compaction_plan.h"
#include "compact/page_rewriter.h"
#include "compact_support.h"
#include "fixtures.h"
#include "jet/database.h"
#include "jet/error.h"
#include "narrow_table_suite.h"

namespace morvane::jet::testing {
namespace {

namespace fs = std::filesystem;

struct Written {
  std::map<PageNumber, Bytes> pages;
  RowsDigest rows;
};

// Promises: the table's data written by a rewriter of its own, in turn, or
// beside on `threads` threads (each opening `path`) when given, however few
// its pages; every page written once. `failAt`, when given, is a page whose
// writing fails.
Written writeData(Database& source, const fs::path& path, const std::optional<std::string>& password,
                  const CompactionPlan& plan, const TableDefinition& definition, std::optional<unsigned> threads,
                  std::optional<PageNumber> failAt = std::nullopt) {
  Written written;
  std::mutex writing;
  auto keep = [&](PageNumber number, ByteView page) {
    if (failAt == number) throw Error(ErrorKind::Io, "cannot write the destination: no space left on device");
    const std::lock_guard<std::mutex> hold(writing);
    EXPECT_TRUE(written.pages.emplace(number, Bytes(page.begin(), page.end())).second)
        << "page " << number << " written twice";
  };
  const std::size_t pageSize = source.format().pageSize;
  const PageRewriter::DataBeside beside{sourceBeside(source, path, password, threads.value_or(0)),
                                        [&](PageNumber first, ByteView pages) {
                                          EXPECT_EQ(pages.size() % pageSize, 0u);
                                          for (std::size_t at = 0; at < pages.size(); at += pageSize)
                                            keep(first + static_cast<PageNumber>(at / pageSize),
                                                 pages.subspan(at, pageSize));
                                        },
                                        0};
  ExpectedCopy expected;
  PageRewriter rewriter(source, plan, expected);
  PageNumber next = plan.plannedPageCount();
  rewriter.rewriteTableData(
      definition, [&](PageNumber number, Bytes page) { keep(number, page); }, [&] { return next++; },
      threads ? &beside : nullptr);
  written.rows = expected[definition.page()].rows;
  return written;
}

void expectSame(const Written& inTurn, const Written& beside) {
  EXPECT_EQ(beside.rows.count(), inTurn.rows.count());
  EXPECT_TRUE(beside.rows == inTurn.rows) << "the copy's expected rows differ";
  ASSERT_EQ(beside.pages.size(), inTurn.pages.size());
  for (const auto& [number, page] : inTurn.pages) {
    ASSERT_TRUE(beside.pages.contains(number)) << "page " << number;
    ASSERT_TRUE(beside.pages.at(number) == page) << "page " << number;
  }
}

TEST(DataBeside, EveryFixtureTableWritesTheSamePagesAsInTurn) {
  MORVANE_REQUIRE_FIXTURES();
  std::size_t tablesCompared = 0;
  forEachPlannedFixtureTable([&](const fs::path& path, const std::optional<std::string>& password,
                                 Database& source, const CompactionPlan& plan, const TableDefinition& definition) {
    if (!plan.rewritableColumns(definition).empty() || plan.dataPages(definition.page()).count == 0) return;
    const Written inTurn = writeData(source, path, password, plan, definition, std::nullopt);
    for (unsigned threads : {1u, 3u}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      expectSame(inTurn, writeData(source, path, password, plan, definition, threads));
    }
    ++tablesCompared;
  });
  EXPECT_GT(tablesCompared, 20u) << "too few tables to tell";
}

// A generated table of narrow rows over several runs of pages, its first
// and last cut short: each run written and digested apart, the runs joined in
// order.
class DataBesideOverRuns : public NarrowTableSuite<24u << 20> {
 protected:
  void SetUp() override {
    NarrowTableSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    path_ = narrow();
    source_ = Database::open(path_);
    plan_.emplace(CompactionPlan::build(*source_));
    definition_ = &source_->definition(*source_->catalog().findTable("Table1"));
    const CompactionPlan::DataPages& pages = plan_->dataPages(definition_->page());
    ASSERT_GE(pages.count, PageRewriter::kPagesWorthDataBeside);
    ASSERT_NE(pages.first % pagesARun(pages.count), 0u);
    ASSERT_NE((pages.first + pages.count) % pagesARun(pages.count), 0u);
  }

  fs::path path_;
  std::unique_ptr<Database> source_;
  std::optional<CompactionPlan> plan_;
  const TableDefinition* definition_ = nullptr;
};

TEST_F(DataBesideOverRuns, WritesTheSamePagesAsInTurn) {
  const Written inTurn = writeData(*source_, path_, std::nullopt, *plan_, *definition_, std::nullopt);
  for (unsigned threads : {1u, 2u, 5u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    expectSame(inTurn, writeData(*source_, path_, std::nullopt, *plan_, *definition_, threads));
  }
}

// A page of the second run that cannot be written (a full disk): the
// writing fails with that error, whichever thread met it.
TEST_F(DataBesideOverRuns, APageThatCannotBeWrittenFailsTheWriting) {
  const CompactionPlan::DataPages& pages = plan_->dataPages(definition_->page());
  const PageNumber runLength = pagesARun(pages.count);
  const PageNumber secondRun = (pages.first / runLength + 1) * runLength;
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    try {
      writeData(*source_, path_, std::nullopt, *plan_, *definition_, threads, secondRun + 40);
      FAIL() << "a page that could not be written was not reported";
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), ErrorKind::Io);
    }
  }
}

}  // namespace
}  // namespace morvane::jet::testing
