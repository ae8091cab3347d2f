// The catalog and table definitions.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include "fixtures.h"
#include "jet_test_support.h"

namespace morvane::jet {
namespace {

using morvane::testing::fixturesDir;
using morvane::testing::ScratchDir;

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

// An opening beside another shares what the first read of the file (its
// catalog) and reads the same rows through pages of its own, encrypted
// databases included.
TEST(OpeningBeside, SharesTheCatalogAndReadsTheSameRows) {
  MORVANE_REQUIRE_FIXTURES();
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"jet3/jk-testV1997.mdb", std::nullopt},
      {"jet4/mr-V2003-with-password.mdb", "password"},
      {"encrypted/je-db2013-enc.accdb", "1234"},
  };
  for (const auto& [fixture, password] : cases) {
    SCOPED_TRACE(fixture);
    const auto path = fixturesDir() / fixture;
    auto first = Database::open(path, password);
    auto beside = Database::openBeside(*first, path, password);
    EXPECT_EQ(&beside->catalog(), &first->catalog());
    EXPECT_EQ(beside->pageCount(), first->pageCount());
    for (const CatalogEntry* table : first->tables(true)) {
      SCOPED_TRACE(table->name);
      const TableDefinition& definition = beside->definition(*table);
      EXPECT_NE(&definition, &first->definition(*table)) << "a definition is the opening's own";
      auto ours = first->rows(first->definition(*table));
      auto theirs = beside->rows(definition);
      std::size_t rows = 0;
      while (ours->next()) {
        ASSERT_TRUE(theirs->next()) << "row " << rows;
        ASSERT_EQ(theirs->values(), ours->values()) << "row " << rows;
        ++rows;
      }
      EXPECT_FALSE(theirs->next());
    }
  }
}

// The catalog shared is that of the file the first opening read: a path
// that has come to name another file, or the file grown or cut since, is
// refused rather than read by another's catalog.
TEST(OpeningBeside, RefusesAPathThatNoLongerNamesTheFileOpenedFirst) {
  MORVANE_REQUIRE_FIXTURES();
  const std::vector<std::pair<const char*, std::function<void(const std::filesystem::path&)>>> changes = {
      {"replaced by another copy",
       [](const std::filesystem::path& path) {
         const auto other = path.parent_path() / "other.mdb";
         std::filesystem::copy_file(path, other);
         std::filesystem::rename(other, path);
       }},
      {"grown by a page",
       [](const std::filesystem::path& path) {
         std::filesystem::resize_file(path, std::filesystem::file_size(path) + 4096);
       }},
      {"cut short by a page",
       [](const std::filesystem::path& path) {
         std::filesystem::resize_file(path, std::filesystem::file_size(path) - 4096);
       }},
  };
  for (const auto& [change, make] : changes) {
    SCOPED_TRACE(change);
    ScratchDir scratch;
    const auto path = scratch.copyIn(fixturesDir() / "jet4" / "jk-testV2000.mdb");
    auto first = Database::open(path, std::nullopt, Database::Opening::WhatIsThere);
    EXPECT_NO_THROW(Database::openBeside(*first, path, std::nullopt));
    make(path);
    try {
      Database::openBeside(*first, path, std::nullopt);
      ADD_FAILURE() << "opened beside";
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), ErrorKind::Io);
      EXPECT_NE(std::string(error.what()).find("the file changed while it was read"), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace morvane::jet
