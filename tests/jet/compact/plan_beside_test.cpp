// A plan whose large tables' pages are read on threads beside the
// planner's is the plan made in one read: the same pages for each table, the
// same rows at the same places, for every fixture and for a generated table
// over many runs of pages; a page that cannot be read fails the plan as it
// does in one read.

#include <gtest/gtest.h>

#include <fstream>

#include "compact/compaction_plan.h"
#include "compact_support.h"
#include "fixtures.h"
#include "jet/database.h"
#include "jet/error.h"
#include "narrow_table_suite.h"

namespace morvane::jet::testing {
namespace {

namespace fs = std::filesystem;

// Everything a plan says of where the copy puts the source's rows.
std::vector<std::string> placesOf(Database& source, const CompactionPlan& plan) {
  std::vector<std::string> said{"planned " + std::to_string(plan.plannedPageCount())};
  for (const CatalogEntry* table : plan.tables()) {
    const TableDefinition& definition = source.definition(*table);
    const CompactionPlan::DataPages& pages = plan.dataPages(definition.page());
    said.push_back(table->name + ": pages " + std::to_string(pages.first) + "+" + std::to_string(pages.count) +
                   ", rows " + std::to_string(plan.rowCount(definition.page())) +
                   (plan.keepsRowOrder(definition.page()) ? ", in order" : ""));
    plan.forEachRow(source, definition, [&](RowPointer listed, RowPointer place, ByteView stored) {
      said.push_back(std::to_string(listed.page) + "/" + std::to_string(listed.row) + " at " +
                     std::to_string(place.page) + "/" + std::to_string(place.row) + ", " +
                     std::to_string(stored.size()) + " bytes");
    });
  }
  return said;
}

// Promises: the plan of `path`, its tables' pages read beside on `threads`
// threads however few they are (none: in one read).
CompactionPlan planOf(Database& source, const fs::path& path, const std::optional<std::string>& password,
                      unsigned threads) {
  const CompactionPlan::Beside beside{sourceBeside(source, path, password, threads), 0};
  return CompactionPlan::build(source, nullptr, threads > 0 ? &beside : nullptr);
}

TEST(PlanBeside, EveryFixturePlansAsInOneRead) {
  MORVANE_REQUIRE_FIXTURES();
  std::size_t plans = 0;
  forEachPlannedFixture([&](const fs::path& path, const std::optional<std::string>& password, Database& source,
                            const CompactionPlan& inOneRead) {
    SCOPED_TRACE(path.filename().string());
    const std::vector<std::string> wanted = placesOf(source, inOneRead);
    for (unsigned threads : {1u, 3u}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      EXPECT_EQ(placesOf(source, planOf(source, path, password, threads)), wanted);
    }
    ++plans;
  });
  EXPECT_GT(plans, 20u) << "too few fixtures to tell";
}

using PlanBesideOverRuns = NarrowTableSuite<8u << 20>;

TEST_F(PlanBesideOverRuns, PlansAsInOneRead) {
  auto database = Database::open(narrow());
  const std::vector<std::string> wanted = placesOf(*database, CompactionPlan::build(*database));
  ASSERT_GT(wanted.size(), std::size_t{CompactionPlan::kPagesSizedTogether} * 10) << "too few rows to tell";
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    EXPECT_EQ(placesOf(*database, planOf(*database, narrow(), std::nullopt, threads)), wanted);
  }
}

// Table1's page in the middle of its pages claims more rows than its row
// table can hold: the plan fails with the error of a plan in one read.
TEST_F(PlanBesideOverRuns, APageThatCannotBeReadFailsThePlanAsInOneRead) {
  const fs::path damaged = scratch().copyIn(narrow(), "damaged.mdb");
  PageNumber middle = 0;
  std::size_t rowCountAt = 0;
  {
    auto database = Database::open(damaged);
    const TableDefinition& definition = database->definition(*database->catalog().findTable("Table1"));
    const CompactionPlan plan = CompactionPlan::build(*database);
    const CompactionPlan::DataPages& pages = plan.dataPages(definition.page());
    std::vector<PageNumber> rowPages;
    for (auto rows = database->rows(definition); rows->next();)
      if (rowPages.empty() || rowPages.back() != rows->position().page) rowPages.push_back(rows->position().page);
    ASSERT_GT(rowPages.size(), pages.count / 2);
    middle = rowPages[rowPages.size() / 2];
    rowCountAt = std::size_t{middle} * database->format().pageSize + database->format().dataPageRowCountOffset;
  }
  {
    std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(rowCountAt + 1));
    file.put(0x7F);
  }
  auto database = Database::open(damaged, std::nullopt, Database::Opening::WhatIsThere);
  auto failure = [&](unsigned threads) -> std::string {
    try {
      planOf(*database, damaged, std::nullopt, threads);
    } catch (const Error& error) {
      return error.what();
    }
    return "planned";
  };
  const std::string inOneRead = failure(0);
  EXPECT_NE(inOneRead, "planned");
  for (unsigned threads : {1u, 4u}) EXPECT_EQ(failure(threads), inOneRead) << threads << " threads";
}

}  // namespace
}  // namespace morvane::jet::testing
