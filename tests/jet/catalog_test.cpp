// The catalog and table definitions.

#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.h"
#include "jet_test_support.h"

namespace morvane::jet {
namespace {

using morvane::testing::fixturesDir;

// Keeps the order of the entries, so comparing the result also checks the order in which tables
// are listed.
std::vector<std::string> names(const std::vector<const CatalogEntry*>& entries) {
  std::vector<std::string> result;
  for (const auto* entry : entries) result.push_back(entry->name);
  return result;
}

TEST(Catalog, UserTablesOfAKnownDatabaseAndTheSystemTables) {
  MORVANE_REQUIRE_FIXTURES();
  // Both files must give the same answers, although they are in different format generations.
  for (const char* fixture : {"jet3/jk-testV1997.mdb", "jet4/jk-testV2000.mdb"}) {
    SCOPED_TRACE(fixture);
    auto database = Database::open(fixturesDir() / fixture);
    EXPECT_EQ(names(database->tables(false)), (std::vector<std::string>{"Table1", "Table2", "Table3", "Table4"}));
    const auto all = database->tables(true);
    // Searched for by name, so the test does not depend on where system tables stand in the list.
    const auto catalog = std::find_if(all.begin(), all.end(), [](auto* e) { return e->name == "MSysObjects"; });
    // Must stop the test here, because the next checks dereference the iterator.
    ASSERT_NE(catalog, all.end());
    // The catalog is itself a table with a row in the catalog, and that row has to lead back to
    // the page reading starts from.
    EXPECT_EQ((*catalog)->definitionPage(), kCatalogPage);
    EXPECT_TRUE((*catalog)->isSystem());
    // Queries and relationships are catalog rows too, and must be kept.
    EXPECT_GT(database->catalog().entries().size(), all.size());
  }
}

TEST(Catalog, ColumnTypesAndFlagsOfAKnownTable) {
  MORVANE_REQUIRE_FIXTURES();
  for (const char* fixture : {"jet3/jk-testV1997.mdb", "jet4/jk-testV2000.mdb"}) {
    SCOPED_TRACE(fixture);
    auto database = Database::open(fixturesDir() / fixture);
    const auto& definition = database->definition(*database->catalog().findTable("Table1"));
    std::vector<std::string> types;
    // Joining name and type puts the whole layout into one comparison, and a mismatch prints every
    // column at once.
    for (const auto& column : definition.columns()) types.push_back(column.name + ":" + columnTypeName(column.typeCode));
    EXPECT_EQ(types, (std::vector<std::string>{"A:text", "B:text", "C:byte", "D:integer", "E:long", "F:double",
                                               "G:datetime", "H:currency", "I:boolean"}));
    // Column 0 is A, a text column of varying length; column 4 is E, a long, stored at fixed
    // length.
    EXPECT_FALSE(definition.columns()[0].isFixedLength());
    EXPECT_TRUE(definition.columns()[4].isFixedLength());
    // This is the count the definition states, not a count of rows read.
    EXPECT_EQ(definition.rowCount(), 2u);
  }
}

TEST(Catalog, EveryTableDefinitionOfEveryFixtureReads) {
  MORVANE_REQUIRE_FIXTURES();
  // Gathered over all tables of all fixtures and checked after the loops: without them the test
  // could pass on a set of files that never contains these cases.
  bool sawMultiPage = false, sawLogicalOverReal = false, sawNumeric = false, sawAutoNumber = false;
  for (const auto& path : testing::readableFixtures()) {
    SCOPED_TRACE(path.filename().string());
    auto database = testing::openFixture(path);
    for (const CatalogEntry* table : database->tables(true)) {
      const TableDefinition& definition = database->definition(*table);
      EXPECT_FALSE(definition.columns().empty()) << table->name;
      EXPECT_LE(definition.columns().size(), definition.maxColumns()) << table->name;
      for (const auto& index : definition.logicalIndexes()) {
        // A logical index names its real index by position in the list, so a value equal to the
        // size is already out of range.
        EXPECT_LT(index.realIndex, definition.realIndexes().size());
        EXPECT_FALSE(index.name.empty());
      }
      // Index columns refer to a column's number, which is looked up among the columns rather than
      // used as a position.
      for (const auto& index : definition.realIndexes())
        for (const auto& column : index.columns)
          EXPECT_TRUE(std::any_of(definition.columns().begin(), definition.columns().end(),
                                  [&](const Column& c) { return c.number == column.columnNumber; }))
              << table->name << " index over missing column " << column.columnNumber;
      sawMultiPage |= definition.chain().size() > 1;
      // With every reference in range, more logical than real indexes means that some share one:
      // three over two real ones cannot all have their own.
      sawLogicalOverReal |= definition.logicalIndexes().size() > definition.realIndexes().size();
      for (const auto& column : definition.columns()) {
        sawNumeric |= column.type() == ColumnType::Numeric;
        sawAutoNumber |= column.isAutoNumber();
      }
    }
  }
  // A failure here speaks of the fixtures as much as of the reader: no table showed the case.
  EXPECT_TRUE(sawMultiPage) << "no definition spanning pages among the fixtures";
  EXPECT_TRUE(sawLogicalOverReal) << "no index sharing among the fixtures";
  EXPECT_TRUE(sawNumeric);
  EXPECT_TRUE(sawAutoNumber);
}

}  // namespace
}  // namespace morvane::jet
