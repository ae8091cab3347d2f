// A large table's rows walked apart, a run of pages at a time on threads of
// their own: the check finds what it finds walking them in turn, in the same
// order, its trees read beside them or not (its data pages then read with
// its rows, and its indexes that disagree with them compared entry by entry
// several at once), in a sound table and in one damaged in two runs past its
// first; the copy's verification passes a faithful copy and refuses one
// whose row in such a run changed in one byte; and a copy made on one core
// is the same bytes.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "base/page_runs.h"
#include "compact/compaction_plan.h"
#include "compact/copy_verifier.h"
#include "compact_support.h"
#include "fixtures.h"
#include "jet/checker.h"
#include "jet/database.h"
#include "jet/jet_engine.h"
#include "jet/row_cursor.h"
#include "narrow_table_suite.h"
#include "storage/data_page.h"
#include "storage/page_format.h"
#include "storage/row_reader.h"
#include "storage/usage_map.h"

namespace morvane::jet::testing {
namespace {

namespace fs = std::filesystem;

// Openings of `path` a walk reads the rows of its large tables from, and
// its index trees (none: read by the walk in turn).
struct RowOpenings {
  std::vector<std::unique_ptr<Database>> openings;
  WalkReading reading;
};
RowOpenings rowOpenings(const fs::path& path, unsigned threads, unsigned treeThreads = 0) {
  RowOpenings rows;
  for (unsigned i = 0; i < threads + treeThreads; ++i) {
    rows.openings.push_back(Database::open(path, std::nullopt, Database::Opening::WhatIsThere));
    (i < threads ? rows.reading.rowReaders : rows.reading.treeReaders).push_back(rows.openings.back().get());
  }
  return rows;
}

// The check's faults and notes, with the table's rows walked apart on
// `threads` threads (none: in turn), its trees read beside on `treeThreads`.
std::vector<std::string> checked(const fs::path& path, unsigned threads, unsigned treeThreads = 0) {
  auto database = Database::open(path, std::nullopt, Database::Opening::WhatIsThere);
  const RowOpenings rows = rowOpenings(path, threads, treeThreads);
  std::vector<Fault> notes;
  std::vector<std::string> found;
  for (const Fault& fault : checkDatabase(*database, &notes, nullptr, nullptr, rows.reading))
    found.push_back("fault " + fault.text());
  for (const Fault& note : notes) found.push_back("note " + note.text());
  return found;
}

// Where a live row of Table1 is, listed in the `nth` of the runs of pages
// that list its rows (from 0, in page order): its page and row, and where
// its bytes begin in the file.
struct RowPlace {
  RowPointer row;
  std::uint64_t offset = 0;
};
RowPlace rowInRun(const fs::path& path, std::size_t nth) {
  auto database = Database::open(path);
  const TableDefinition& definition = database->definition(*database->catalog().findTable("Table1"));
  std::optional<PageNumber> run;
  std::size_t runsBefore = 0;
  auto rows = database->rows(definition);
  const PageNumber runLength = pagesARun(rows->ownedPages().pages().size());
  while (rows->next()) {
    const PageNumber rowRun = rows->position().page / runLength;
    if (run && rowRun != *run) ++runsBefore;
    run = rowRun;
    if (runsBefore != nth || rows->storedAt() != rows->position()) continue;
    const DataPage page(database->format(), database->file().page(rows->position().page));
    return {rows->position(),
            std::uint64_t{rows->position().page} * database->format().pageSize + page.slot(rows->position().row).start};
  }
  throw Error(ErrorKind::InvalidRequest, "Table1 lists rows in fewer than " + std::to_string(nth + 1) + " runs");
}

void changeByte(const fs::path& path, std::uint64_t offset, std::uint8_t value) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.put(static_cast<char>(value));
}

class RowsApart : public NarrowTableSuite<24u << 20> {
 protected:
  // The table compacted once for the suite too.
  static void SetUpTestSuite() {
    NarrowTableSuite::SetUpTestSuite();
    if (morvane::testing::haveFixtures()) compact(source(), copy());
  }
  static fs::path source() { return narrow(); }
  static fs::path copy() { return scratch().path() / "copy.mdb"; }

  // Promises: what the verifier says of `copyPath` as the compaction of
  // source(), the copy's rows walked apart on `threads` threads.
  static void verify(const fs::path& copyPath, unsigned threads) {
    auto database = Database::open(source());
    const CompactionPlan plan = CompactionPlan::build(*database);
    auto copied = Database::open(copyPath);
    jet::CopyVerifier verifier(*database, *copied, plan, copied->file().pageCount(), expectedCopy(*database, plan));
    verifier.verify(*copied, rowOpenings(copyPath, threads).reading);
  }
};

struct Damage {
  const char* name;
  // Promises: the database at `path` damaged on the page of `row`.
  std::function<void(const fs::path& path, const RowPlace& row)> damage;
};

TEST_F(RowsApart, TheCheckFindsWhatItFindsInTurn) {
  const auto database = Database::open(source());
  const TableDefinition& definition = database->definition(*database->catalog().findTable("Table1"));
  const std::size_t pages = database->rows(definition)->ownedPages().pages().size();
  ASSERT_GE(pages, std::size_t{2} * pagesARun(pages))
      << "Table1 is not large enough to be walked apart over three runs";
  const Format& format = database->format();
  const Damage damages[] = {
      {"Sound", [](const fs::path&, const RowPlace&) {}},
      // The row's slot points past its page.
      {"RowOutsideItsPage",
       [&](const fs::path& path, const RowPlace& row) {
         const std::uint64_t slot = std::uint64_t{row.row.page} * format.pageSize + format.dataPageRowTableOffset +
                                    kRowTableEntrySize * row.row.row;
         changeByte(path, slot + 1, 0x1F);
       }},
      // The page claims more rows than its row table can hold.
      {"RowCountPastItsTable",
       [&](const fs::path& path, const RowPlace& row) {
         changeByte(path, std::uint64_t{row.row.page} * format.pageSize + format.dataPageRowCountOffset + 1, 0x7F);
       }},
      // The page names MSysObjects as its owner: the table's map marks
      // another table's data page.
      {"PageOfAnotherTable",
       [&, catalogPage = database->catalog().findTable("MSysObjects")->definitionPage()](const fs::path& path,
                                                                                          const RowPlace& row) {
         const std::uint64_t owner = std::uint64_t{row.row.page} * format.pageSize + kPageOwnerOffset;
         for (std::uint64_t i = 0; i < 4; ++i) changeByte(path, owner + i, static_cast<std::uint8_t>(catalogPage >> (8 * i)));
       }},
      // The page blanked: the map marks a page that holds nothing.
      {"PageBlanked",
       [&](const fs::path& path, const RowPlace& row) {
         for (std::uint64_t i = 0; i < format.pageSize; ++i)
           changeByte(path, std::uint64_t{row.row.page} * format.pageSize + i, 0);
       }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    // Damaged in two runs past the first, whose faults come in the order of
    // their pages.
    const fs::path damaged = scratch().copyIn(source(), std::string(damage.name) + ".mdb");
    damage.damage(damaged, rowInRun(source(), 1));
    damage.damage(damaged, rowInRun(source(), 2));
    const std::vector<std::string> inTurn = checked(damaged, 0);
    EXPECT_EQ(inTurn.size() >= 2, std::string(damage.name) != "Sound") << ::testing::PrintToString(inTurn);
    for (unsigned threads : {1u, 3u})
      for (unsigned treeThreads : {0u, 2u})
        EXPECT_EQ(checked(damaged, threads, treeThreads), inTurn) << threads << " threads, " << treeThreads << " for trees";
  }
}

// A process that compacts many files at once gives each its share of the
// cores: compacted on one, with every pass in turn, the table's copy is the
// bytes it is on all of them.
TEST_F(RowsApart, OneCoreCompactsToTheSameBytes) {
  struct OneCore {
    OneCore() { shareCoresAmongCompactions(1u << 16); }
    ~OneCore() { shareCoresAmongCompactions(1); }
  };
  const fs::path onOneCore = scratch().path() / "one core.mdb";
  {
    const OneCore one;
    compact(source(), onOneCore);
  }
  EXPECT_TRUE(fileBytes(onOneCore) == fileBytes(copy()));
}

TEST_F(RowsApart, TheCopysVerificationRefusesARowChangedInOneByte) {
  EXPECT_NO_THROW(verify(copy(), 3));
  const fs::path changed = scratch().copyIn(copy(), "changed.mdb");
  const RowPlace row = rowInRun(copy(), 2);
  // The row's first fixed field, after its column count: a number.
  std::ifstream in(changed, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(row.offset + 2));
  const auto value = static_cast<std::uint8_t>(in.get());
  in.close();
  changeByte(changed, row.offset + 2, value ^ 0x01);
  for (unsigned threads : {1u, 3u}) EXPECT_THROW(verify(changed, threads), Error) << threads << " threads";
}

}  // namespace
}  // namespace morvane::jet::testing
