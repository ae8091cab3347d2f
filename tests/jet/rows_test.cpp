// Rows: known values, deleted and added columns, forwarded rows, long values.

#include <gtest/gtest.h>

#include "fixtures.h"
#include "jet_test_support.h"
#include "long_value.h"

namespace morvane::jet {
namespace {

using morvane::testing::fixturesDir;
using Rows = std::vector<std::vector<std::string>>;

struct RowsCase {
  const char* fixture;
  const char* table;
  Rows rows;
};

TEST(Rows, KnownTablesReadToKnownValues) {
  MORVANE_REQUIRE_FIXTURES();
  const Rows testTable1 = {
      {"abcdefg", "hijklmnop", "2", "222", "333333333", "444.555", "1974-09-21T00:00:00", "3.5000", "true"},
      {"a", "b", "0", "0", "0", "0", "1981-12-12T00:00:00", "0.0000", "false"}};
  const RowsCase cases[] = {
      {"jet4/jk-testV2000.mdb", "Table1", testTable1},
      {"jet3/jk-testV1997.mdb", "Table1", {testTable1[1], testTable1[0]}},
      // A deleted column keeps its place in old rows: the live columns after
      // it must not shift.
      {"jet3/jk-delColTestV1997.mdb", "Table1", {{"0", "2", "foo", "foo2"}, {"3", "5", "bar", "bar2"}}},
      // Rows 3 and 5 were forwarded to another page; they are listed at
      // their stubs.
      {"jet4/jk-overflowTestV2000.mdb",
       "Table1",
       {{"row1col1", "null", "null", "null", "null", "null", "null", "null", "null"},
        {"row2col1", "row2col3", "null", "null", "null", "null", "null", "null", "null"},
        {"null", "row3col3", "null", "null", "null", "null", "null", "row3col9", "null"},
        {"row4col1", "row4col2", "null", "null", "null", "null", "null", "null", "null"},
        {"null", "row5col2", "null", "null", "null", "null", "null", "null", "null"},
        {"null", "row6col2", "row6col3", "null", "null", "null", "null", "null", "null"},
        {"row7col1", "null", "null", "null", "null", "row7col7", "null", "null", "null"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    auto database = Database::open(fixturesDir() / c.fixture);
    EXPECT_EQ(testing::renderedRows(*database, c.table), c.rows);
  }
}

TEST(Rows, ForwardedRowsAreListedOnceAtTheirStub) {
  MORVANE_REQUIRE_FIXTURES();
  for (const char* fixture : {"jet4/jk-overflowTestV2000.mdb", "jet4/jk-overflowTestV2003.mdb"}) {
    SCOPED_TRACE(fixture);
    auto database = Database::open(fixturesDir() / fixture);
    auto cursor = database->rows(database->definition(*database->catalog().findTable("Table1")));
    int forwarded = 0, rows = 0;
    while (cursor->next()) {
      ++rows;
      forwarded += cursor->position() != cursor->storedAt() ? 1 : 0;
    }
    EXPECT_EQ(rows, 7);
    EXPECT_GT(forwarded, 0);
  }
}

// Every long value of every fixture reads back to exactly its stored length,
// and the fixtures hold each of the three kinds.
TEST(Rows, LongValuesOfEveryKindReadToTheirLength) {
  MORVANE_REQUIRE_FIXTURES();
  std::map<LongValueKind, int> seen;
  for (const auto& path : testing::jetFixtures()) {
    SCOPED_TRACE(path.filename().string());
    auto database = testing::openFixture(path);
    LongValueReader longValues(database->file(), database->format());
    for (const CatalogEntry* table : database->tables(true)) {
      const auto& definition = database->definition(*table);
      auto cursor = database->rows(definition);
      while (cursor->next()) {
        const auto fields = cursor->fields();
        for (std::size_t i = 0; i < fields.size(); ++i) {
          if (!definition.columns()[i].isLongValue() || fields[i].isNull || !fields[i].present) continue;
          const LongValueField field = readLongValueField(fields[i].bytes);
          ++seen[field.kind];
          EXPECT_EQ(longValues.read(fields[i].bytes).size(), field.length) << table->name;
        }
      }
    }
  }
  EXPECT_GT(seen[LongValueKind::Inline], 0);
  EXPECT_GT(seen[LongValueKind::SingleRow], 0);
  EXPECT_GT(seen[LongValueKind::Chained], 0);
}

}  // namespace
}  // namespace morvane::jet
