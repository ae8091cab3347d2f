// Rows: known values, deleted and added columns, forwarded rows, long values.

#include <gtest/gtest.h>

#include "fixtures.h"
#include "jet_test_support.h"
#include "storage/long_value.h"
#include "storage/row_reader.h"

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
      // ACE calculated columns: each result unwrapped and read as its
      // ResultType says, whatever the declared type (MonthlySalary is
      // declared double, its results are currency; AllNames is a long value).
      {"ace/jk-calcFieldTestV2010.accdb",
       "Table1",
       {{"1", "Bruce", "Wayne", "Wayne, Bruce", "Gotham", "12", "1000000.0000", "83333.3333", "true",
         "Wayne, Bruce=Wayne, Bruce", "19230.7692307692", "1000000.0000", "true", "50.325000", "50.325000",
         "2583.2092", "56505085819.424791296572280180"},
        {"2", "Bart", "Simpson", "Simpson, Bart", "Springfield", "13", "-1.0000", "-0.0833", "false",
         "Simpson, Bart=Simpson, Bart", "-0.0192307692307692", "-1.0000", "true", "-36.222200", "-36.222200",
         "0.0035889593", "-0.0784734499180612994241100748"},
        {"3", "John", "Doe", "Doe, John", "Nowhere", "9", "0.0000", "0.0000", "false", "Doe, John=Doe, John", "0",
         "0.0000", "true", "0.012300", "0.012300", "0", "0.00000000"},
        {"4", "Test", "User", "User, Test", "Hockessin", "10", "100.0000", "8.3333", "false",
         "User, Test=User, Test", "1.92307692307692", "100.0000", "true", "102030405060.654321",
         "102030405060.654321", "1.27413e-10", "0.0000002787019289824216980830"}}},
      // Extended dates to 100 ns; an empty calculated result is null.
      {"ace/jk-extDateTestV2019.accdb",
       "Table1",
       {{"1", "row1", "2020-06-17T00:00:00", "2020-06-17T00:00:00", "6/17/2020", "2020-06-17T00:00:00"},
        {"2", "row2", "2021-06-14T00:00:00", "2021-06-14T00:00:00", "6/14/2021", "2021-06-14T00:00:00"},
        {"3", "row3", "2021-06-14T12:45:00", "2021-06-14T12:45:00", "6/14/2021 12:45:00.0000000 PM",
         "2021-06-14T12:45:00"},
        {"4", "row4", "2021-06-14T01:45:00", "2021-06-14T01:45:00", "6/14/2021 1:45:00.0000000 AM",
         "2021-06-14T01:45:00"},
        {"5", "row5", "null", "null", "null", "null"},
        {"6", "row6", "2021-06-14T22:45:12.3456789", "2021-06-14T22:45:12", "6/14/2021 10:45:12.3456789 PM",
         "2021-06-14T22:45:12"},
        {"7", "row7", "1765-06-14T12:45:00", "1765-06-14T12:45:00", "6/14/1765 12:45:00.0000000 PM",
         "1765-06-14T12:45:00"},
        {"8", "row8", "0100-06-14T12:45:00.1234567", "0100-06-14T12:45:00", "6/14/100 12:45:00.1234567 PM",
         "0100-06-14T12:45:00"},
        {"9", "row9", "1265-06-14T12:45:00", "1265-06-14T12:45:00", "6/14/1265 12:45:00.0000000 PM",
         "1265-06-14T12:45:00"}}},
      {"ace/mr-V2016-bigint.accdb", "Table", {{"1", "42"}}},
      // Complex columns give the id of their rows in the hidden tables.
      {"ace/mr-V2016-attachments.accdb",
       "Table1",
       {{"1", "0 Attachments", "1"}, {"2", "1 Attachment", "2"}, {"3", "3 Attachments", "3"}}},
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
  for (const auto& path : testing::readableFixtures()) {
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

// Chosen columns split row after row into one vector give what a whole
// split gives for those columns, and leave every other column absent.
TEST(Rows, ChosenColumnsSplitRowAfterRowAsWhole) {
  MORVANE_REQUIRE_FIXTURES();
  for (const auto& path : testing::readableFixtures()) {
    SCOPED_TRACE(path.filename().string());
    auto database = testing::openFixture(path);
    for (const CatalogEntry* table : database->tables(true)) {
      SCOPED_TRACE(table->name);
      const auto& definition = database->definition(*table);
      // Every other column, from the second.
      std::vector<std::size_t> wanted;
      for (std::size_t i = 1; i < definition.columns().size(); i += 2) wanted.push_back(i);
      auto cursor = database->rows(definition);
      std::vector<RowField> chosen;
      while (cursor->next()) {
        const std::vector<RowField> whole = cursor->fields();
        cursor->reader().splitColumns(cursor->bytes(), wanted, chosen);
        ASSERT_EQ(chosen.size(), whole.size());
        for (std::size_t i = 0; i < whole.size(); ++i) {
          const bool isWanted = i % 2 == 1;
          EXPECT_EQ(chosen[i].present, isWanted && whole[i].present) << "column " << i;
          EXPECT_EQ(chosen[i].isNull, !isWanted || whole[i].isNull) << "column " << i;
          EXPECT_EQ(chosen[i].bytes.data(), isWanted ? whole[i].bytes.data() : nullptr) << "column " << i;
          EXPECT_EQ(chosen[i].bytes.size(), isWanted ? whole[i].bytes.size() : 0u) << "column " << i;
        }
      }
    }
  }
}

// RowReader::certainlySplits may only say so of a row split() gives whole:
// the first rows of every table, sound and then with each byte of their
// column count and of their last 64 bytes (the variable columns' offsets,
// their count, the null mask) changed in turn, and cut short. Sound Jet 4
// and ACE rows that carry every column of their table are seen to split
// without being split.
TEST(Rows, CertainlySplitsOnlyRowsThatSplit) {
  MORVANE_REQUIRE_FIXTURES();
  std::size_t soundRows = 0, certain = 0;
  for (const auto& path : testing::readableFixtures()) {
    SCOPED_TRACE(path.filename().string());
    auto database = testing::openFixture(path);
    for (const CatalogEntry* table : database->tables(true)) {
      SCOPED_TRACE(table->name);
      const auto& definition = database->definition(*table);
      auto cursor = database->rows(definition);
      const RowReader& reader = cursor->reader();
      auto splits = [&](ByteView row) {
        try {
          (void)reader.split(row);
          return true;
        } catch (const Error&) {
          return false;
        }
      };
      for (int rows = 0; rows < 10 && cursor->next(); ++rows) {
        const Bytes sound(cursor->bytes().begin(), cursor->bytes().end());
        const bool soundCertain = reader.certainlySplits(sound);
        if (soundCertain) {
          EXPECT_TRUE(splits(sound));
        }
        const std::size_t columnsInRow = database->format().rowColumnCountSize == 2 && sound.size() >= 2
                                       ? readU16(sound, 0, "column count") : 0;
        if (columnsInRow == definition.columns().size()) {
          ++soundRows;
          certain += soundCertain ? 1 : 0;
        }
        std::vector<std::size_t> places = {0, 1};
        for (std::size_t at = sound.size() > 64 ? sound.size() - 64 : 2; at < sound.size(); ++at) places.push_back(at);
        for (std::size_t at : places) {
          if (at >= sound.size()) continue;
          for (const int change : {0x00, 0xFF, sound[at] + 1, sound[at] - 1}) {
            Bytes changed = sound;
            changed[at] = static_cast<std::uint8_t>(change);
            if (reader.certainlySplits(changed)) {
              EXPECT_TRUE(splits(changed)) << "byte " << at << " of " << sound.size() << " set to " << change;
            }
          }
        }
        for (std::size_t size = 0; size < sound.size(); ++size) {
          const ByteView cut = ByteView(sound).first(size);
          if (reader.certainlySplits(cut)) {
            EXPECT_TRUE(splits(cut)) << "cut to " << size << " bytes";
          }
        }
      }
    }
  }
  EXPECT_GT(soundRows, 0u);
  EXPECT_EQ(certain, soundRows);
}

}  // namespace
}  // namespace morvane::jet
