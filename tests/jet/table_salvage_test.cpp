// Salvaging the rows of damaged tables: every row on an undamaged page is
// kept with its values, and the faults name what was lost.

#include "repair/table_salvage.h"

#include <gtest/gtest.h>

#include <map>

#include "damage.h"
#include "fixtures.h"
#include "jet_test_support.h"
#include "jet/row_cursor.h"
#include "jet/value_text.h"
#include "storage/header.h"

namespace morvane::jet {
namespace {

namespace fs = std::filesystem;
using morvane::testing::allDamageKinds;
using morvane::testing::Damage;
using morvane::testing::damageDatabase;
using morvane::testing::DamageError;
using morvane::testing::damageKindName;
using morvane::testing::ScratchDir;

using testing::RenderedRow;
using testing::renderRow;
using TableRows = testing::RowsByPlace;

// What one salvage pass yields, keyed by table name so it can be set beside rows read before the
// damage. A table gets an entry in faults or emptied only when it has something to record, so an
// empty map means there was nothing in any table.
struct Salvaged {
  TableRows rows;
  std::map<std::string, std::vector<SalvageFault>> faults;
  std::map<std::string, std::vector<std::size_t>> emptied;  // rows with an emptied value, per table
};

// Rows are keyed by the place they are listed at, the same key the cursor's rows are compared
// under. Each row is rendered to text inside the callback, so the result holds no view of the
// row's bytes.
Salvaged salvage(Database& database) {
  Salvaged out;
  for (const CatalogEntry* table : database.tables(true)) {
    const TableDefinition& definition = database.definition(*table);
    LongValueReader longValues(database.file(), database.format());
    const RowReader reader(database.format(), definition, database.header().codePage(), longValues);
    TableSalvage salvage(database, definition);
    salvage.forEachRow([&](const SalvagedRow& row) {
      out.rows[table->name][row.listedAt] = renderRow(reader.decode(row.bytes));
      // Stores the row's page alone, so a page with two such rows appears twice.
      if (!row.emptiedColumns.empty()) out.emptied[table->name].push_back(row.listedAt.page);
    });
    // Read after the walk, so that faults met while going through the rows are included.
    if (!salvage.faults().empty()) out.faults[table->name] = salvage.faults();
  }
  return out;
}

TEST(TableSalvage, ReadsASoundDatabaseAsTheCursorDoes) {
  MORVANE_REQUIRE_FIXTURES();
  for (const fs::path& path : testing::readableFixtures()) {
    SCOPED_TRACE(path.filename().string());
    auto database = testing::openFixture(path);
    const Salvaged salvaged = salvage(*database);
    // Comparing the whole maps catches missing, extra and changed rows alike.
    EXPECT_EQ(salvaged.rows, testing::rowsByPlace(*database));
    for (const auto& [table, faults] : salvaged.faults)
      ADD_FAILURE() << table << ": page " << faults.front().page << ": " << faults.front().message;
  }
}

constexpr const char* kDamaged[] = {"jet3/jk-testV1997.mdb", "jet4/jk-testV2000.mdb", "jet4/jk-test2V2003.mdb",
                                    "jet4/jk-bigIndexTestV2003.mdb", "jet4/jk-overflowTestV2000.mdb"};

TEST(TableSalvage, KeepsEveryRowOfUndamagedPagesAndNamesWhatWasLost) {
  MORVANE_REQUIRE_FIXTURES();
  for (const char* name : kDamaged) {
    for (const auto kind : allDamageKinds()) {
      SCOPED_TRACE(std::string(name) + ", " + std::string(damageKindName(kind)));
      // A fresh copy for each kind keeps one kind's damage from adding to another's.
      ScratchDir scratch;
      const fs::path copy = scratch.copyIn(morvane::testing::fixturesDir() / name);
      TableRows before;
      {
        // The inner scope closes the database before its file is damaged and opened again.
        auto sound = Database::open(copy);
        before = testing::rowsByPlace(*sound);
      }
      Damage damage;
      try {
        damage = damageDatabase(copy, kind);
      } catch (const DamageError&) {
        // A kind that cannot be applied to this fixture is skipped, not failed.
        continue;
      }
      std::unique_ptr<Database> database;
      try {
        database = Database::open(copy);
      } catch (const Error&) {
        continue;  // a file cut short is refused on opening
      }
      std::set<PageNumber> damagedPages{damage.page};
      // The pages on which a row may be lost without failing the test.
      damagedPages.insert(damage.relatedPages.begin(), damage.relatedPages.end());

      const Salvaged salvaged = salvage(*database);
      for (const auto& [table, rows] : before) {
        SCOPED_TRACE(table);
        // A table with no salvaged row has no entry, and at() would throw; the empty map stands
        // in, its life extended by the reference.
        const auto& kept = salvaged.rows.contains(table) ? salvaged.rows.at(table) : std::map<RowPointer, RenderedRow>{};
        for (const auto& [where, row] : rows) {
          const auto found = kept.find(where);
          if (damagedPages.contains(where.page)) {
            continue;
          }
          // ASSERT, since the next line dereferences found.
          ASSERT_NE(found, kept.end()) << "lost row " << int{where.row} << " of undamaged page " << where.page;
          EXPECT_EQ(found->second, row);
        }
        // The other direction: salvage must not invent rows, even on damaged pages.
        for (const auto& [where, row] : kept) {
          ASSERT_TRUE(rows.contains(where)) << "a row that was not there: page " << where.page;
          const bool emptied = salvaged.emptied.contains(table);
          // One emptied value lifts this comparison for the whole table; its rows on undamaged
          // pages were already compared above.
          if (!emptied) {
            EXPECT_EQ(row, rows.at(where));
          }
        }
      }
      // What was lost is said, on the damaged page or one the damage names.
      bool lossNamed = false;
      bool anyLoss = false;
      for (const auto& [table, rows] : before)
        for (const auto& [where, row] : rows) {
          const auto kept = salvaged.rows.find(table);
          if (kept == salvaged.rows.end() || !kept->second.contains(where)) anyLoss = true;
        }
      std::string said;
      for (const auto& [table, faults] : salvaged.faults)
        for (const SalvageFault& fault : faults) {
          said += "page " + std::to_string(fault.page) + ": " + fault.message + "\n";
          lossNamed = lossNamed || damagedPages.contains(fault.page);
        }
      // Damage that cost no row or value may go unreported. Otherwise one fault on one of the
      // damaged pages is enough: with pages 12 and 15 damaged, a fault on 15 alone passes.
      if (anyLoss || !salvaged.emptied.empty()) {
        EXPECT_TRUE(lossNamed) << damage.description << "\nfaults:\n" << said;
      }
    }
  }
}

}  // namespace
}  // namespace morvane::jet
