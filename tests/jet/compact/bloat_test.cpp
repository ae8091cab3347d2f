// A database bloated the way use bloats one (rows deleted, a table dropped,
// free pages at the end) compacts to about the size of its content, and
// every remaining row is in the copy.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "jet/checker.h"
#include "compact_support.h"
#include "fixtures.h"
#include "edit/page_patch.h"
#include "row_deletion.h"
#include "jet_test_support.h"
#include "storage/header.h"

namespace morvane::jet::testing {
namespace {

namespace fs = std::filesystem;
using morvane::testing::ScratchDir;

// Deletes the rows of `table` whose `column` satisfies `doomed`, through the
// generator's deleteRows. Promises: the number of rows deleted.
std::size_t deleteRows(const fs::path& file, const std::string& table, const std::string& column,
                       const std::function<bool(const Value&)>& doomed) {
  auto database = Database::open(file);
  const TableDefinition& definition = database->definition(*database->catalog().findTable(table));
  // There is no end test in the loop: for a column the table lacks, at() throws once the index
  // passes the last one.
  std::size_t columnIndex = 0;
  while (definition.columns().at(columnIndex).name != column) ++columnIndex;
  std::set<RowPointer> rows;
  auto cursor = database->rows(definition);
  // The predicate runs once per row, in cursor order, and callers may count on that. Positions are
  // gathered in full before anything is deleted, so the cursor never walks pages that are
  // changing.
  while (cursor->next())
    if (doomed(cursor->values()[columnIndex])) rows.insert(cursor->position());
  PagePatch patch(database->file(), database->format());
  bench::deleteRows(*database, definition, rows, patch);
  // The changed pages go to the file through the codec of the database that is still open, so that
  // database must outlive this call.
  writePages(file, database->format(), database->file().codec().get(), patch.pages());
  return rows.size();
}

// The rows of MSysACEs, the permissions, that name the object `id`.
std::size_t permissionsOf(Database& database, std::int64_t id) {
  // The test calls this before and after the drop with the same id, so a zero afterwards means the
  // rows went away and not that there were none.
  const TableDefinition& definition = database.definition(*database.catalog().findTable("MSysACEs"));
  std::size_t column = 0;
  while (definition.columns().at(column).name != "ObjectId") ++column;
  std::size_t count = 0;
  auto cursor = database.rows(definition);
  while (cursor->next()) count += cursor->values()[column] == Value{id} ? 1 : 0;
  return count;
}

// Drops `table` through the generator's dropTable.
void dropTable(const fs::path& file, const std::string& table) {
  auto database = Database::open(file);
  PagePatch patch(database->file(), database->format());
  bench::dropTable(*database, table, patch);
  writePages(file, database->format(), database->file().codec().get(), patch.pages());
}

// Compacts the untouched fixture as a yardstick, bloats a copy in three ways, then compacts that
// copy and compares the two sizes. The expected rows come from the fixture, before anything is
// deleted.
TEST(BloatedDatabase, CompactsToTheSizeOfItsContent) {
  MORVANE_REQUIRE_FIXTURES();
  const fs::path fixture = morvane::testing::fixturesDir() / "jet4" / "jk-testIndexPropertiesV2000.mdb";
  const std::string shrunk = "TableIgnoreNulls2";
  const std::string dropped = "TableUnique1_temp";
  ScratchDir scratch;
  const fs::path bloated = scratch.copyIn(fixture, "bloated.mdb");
  compact(fixture, scratch.path() / "plain.mdb");

  auto original = Database::open(fixture);
  // The free pages further down are appended as raw zero bytes, without a codec, so the test needs
  // a database whose pages are stored unencoded.
  ASSERT_EQ(original->header().encodingKey(), 0u);
  const std::uint32_t pageSize = original->format().pageSize;
  // The id has to be taken now, since the catalog no longer lists the table after the drop.
  const std::int64_t droppedId = original->catalog().findTable(dropped)->id;
  ASSERT_GT(permissionsOf(*original, droppedId), 0u) << "the drop must have permissions to delete";
  // Every third row goes, from the second on.
  auto isDoomed = [](std::size_t row) { return row % 3 == 1; };
  // Of seven rows, numbers 1 and 4 would go and 0, 2, 3, 5 and 6 would be kept, in that order.
  std::vector<std::vector<std::string>> kept;
  const auto originalRows = renderedRows(*original, shrunk);
  for (std::size_t i = 0; i < originalRows.size(); ++i)
    if (!isDoomed(i)) kept.push_back(originalRows[i]);
  const TableDefinition& shrunkDefinition = original->definition(*original->catalog().findTable(shrunk));
  ASSERT_FALSE(shrunkDefinition.realIndexes().empty()) << "the deletes must have index entries to remove";
  // The predicate passed to deleteRows ignores the value, so whichever column comes first will do.
  const std::string anyColumn = shrunkDefinition.columns().front().name;

  // Counts the predicate's calls, and so picks rows by position. This agrees with the kept list
  // only while the cursor and renderedRows walk the table in the same order; the last expectation
  // fails if they don't.
  std::size_t row = 0;
  EXPECT_EQ(deleteRows(bloated, shrunk, anyColumn, [&](const Value&) { return isDoomed(row++); }),
            originalRows.size() - kept.size());
  dropTable(bloated, dropped);
  EXPECT_EQ(permissionsOf(*Database::open(bloated), droppedId), 0u);
  {
    // Append mode leaves the existing pages alone, and whole pages keep the file length a multiple
    // of the page size: 40 pages of 4,096 bytes add 163,840. The enclosing block closes the
    // stream, which flushes it before the database is opened.
    std::ofstream out(bloated, std::ios::binary | std::ios::app);
    const Bytes freePage(pageSize, 0);
    for (int i = 0; i < 40; ++i) out.write(reinterpret_cast<const char*>(freePage.data()), pageSize);
  }
  {
    // Checking here separates a faulty delete or drop from a faulty compaction. The block closes
    // the database again before the compaction opens the file.
    auto database = Database::open(bloated);
    ASSERT_TRUE(checkDatabase(*database).empty()) << checkDatabase(*database).front().text();
  }

  const fs::path copy = scratch.path() / "copy.mdb";
  ASSERT_NO_THROW(compact(bloated, copy));
  // The yardstick still has the deleted rows and the dropped table, so the copy should not need
  // more than it. One page per table is allowed as slack: 20 tables of 4,096-byte pages would give
  // 81,920 bytes.
  const std::size_t tables = original->tables(true).size();
  EXPECT_LE(fs::file_size(copy), fs::file_size(scratch.path() / "plain.mdb") + tables * pageSize);

  auto compacted = Database::open(copy);
  EXPECT_TRUE(checkDatabase(*compacted).empty());
  EXPECT_EQ(compacted->catalog().findTable(dropped), nullptr);
  auto bloatedDatabase = Database::open(bloated);
  // This compares the copy with the bloated file, which alone would not notice a delete that
  // removed the wrong rows; the comparison with the kept rows after it does.
  for (const CatalogEntry* table : bloatedDatabase->tables(false))
    EXPECT_EQ(renderedRows(*compacted, table->name), renderedRows(*bloatedDatabase, table->name)) << table->name;
  EXPECT_EQ(renderedRows(*compacted, shrunk), kept);
}

}  // namespace
}  // namespace morvane::jet::testing
