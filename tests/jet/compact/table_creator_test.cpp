// A table added to a copy of every fixture: the copy stays sound, the table
// is in the catalog with its rows, every other table is as it was, and the
// copy compacts.

#include <gtest/gtest.h>

#include <map>

#include "jet/checker.h"
#include "compact_support.h"
#include "fixtures.h"
#include "jet_test_support.h"
#include "edit/page_patch.h"
#include "edit/table_creator.h"
#include "storage/table_definition_builder.h"
#include "storage/usage_map.h"

namespace morvane::jet {
namespace {

namespace fs = std::filesystem;
using morvane::testing::ScratchDir;

Column column(const char* name, ColumnType type, std::uint16_t length, std::uint16_t sortOrder) {
  Column c;
  c.name = name;
  c.typeCode = static_cast<std::uint8_t>(type);
  c.length = length;
  c.sortOrder = sortOrder;
  return c;
}

// Adds table "Losses", modelled on MSysACEs, with `rows` rows, to `file`.
void addTable(const fs::path& file, const std::optional<std::string>& password, std::size_t rows) {
  const bool unicode = Database::open(file, password)->format().textIsUnicode;
  const std::uint16_t general = 1033;
  const NewTable table{"Losses",
                       {column("ErrorCode", ColumnType::Long, 0, general),
                        column("ErrorDescription", ColumnType::Memo, 0, general),
                        column("ErrorRecid", ColumnType::Binary, 255, general),
                        column("ErrorTable", ColumnType::Text, unicode ? 510 : 255, general)},
                       kSystemTableType,
                       DateTime{46000.5}};
  // Memo values kept in the row and on long-value pages.
  std::vector<std::vector<Value>> values;
  for (std::size_t i = 0; i < rows; ++i)
    values.push_back({std::int64_t(i), std::string(i % 2 ? 20 : 3000, 'x') + std::to_string(i),
                      Bytes{std::uint8_t(i), 0, 0, 0}, std::string("Table") + std::to_string(i)});
  addTableWithRows(file, password, table, "MSysACEs", values);
}

TEST(TableCreator, AddsASoundTableToEveryFixture) {
  MORVANE_REQUIRE_FIXTURES();
  for (const auto& fixture : testing::readableFixtures()) {
    SCOPED_TRACE(fixture.filename().string());
    ScratchDir scratch;
    const fs::path copy = scratch.copyIn(fixture);
    const auto password = testing::fixturePassword(fixture);
    auto before = Database::open(copy, password);
    if (!before->catalog().findTable("MSysACEs")) continue;
    const auto tablesBefore = testing::everyTable(*before);
    const std::uint32_t pagesBefore = before->file().pageCount();
    before.reset();

    ASSERT_NO_THROW(addTable(copy, password, 40));

    auto after = Database::open(copy, password);
    EXPECT_GT(after->file().pageCount(), pagesBefore);
    // Page 1's map of free pages takes none of the new pages for free.
    const UsageMap freePages = UsageMap::read(after->file(), after->format(), {kGlobalUsageMapPage, 0});
    for (PageNumber page = pagesBefore; page < after->file().pageCount(); ++page)
      EXPECT_FALSE(freePages.contains(page)) << "page " << page;
    std::vector<Fault> notes;
    for (const Fault& fault : checkDatabase(*after, &notes)) ADD_FAILURE() << fault.text();
    const CatalogEntry* losses = after->catalog().findTable("Losses");
    ASSERT_NE(losses, nullptr);
    EXPECT_TRUE(losses->isSystem());
    const auto rows = testing::renderedRows(*after, "Losses");
    ASSERT_EQ(rows.size(), 40u);
    EXPECT_EQ(rows[39][3], "Table39");
    EXPECT_EQ(after->definition(*losses).rowCount(), 40u);
    for (const auto& [name, tableRows] : tablesBefore) {
      if (name == "MSysObjects" || name == "MSysACEs") continue;
      EXPECT_EQ(testing::renderedRows(*after, name), tableRows) << name;
    }
    after.reset();

    const fs::path compacted = scratch.path() / "compacted.mdb";
    ASSERT_NO_THROW(testing::compact(copy, compacted, password));
    auto again = Database::open(compacted, password);
    EXPECT_EQ(testing::renderedRows(*again, "Losses").size(), 40u);
  }
}

TEST(TableCreator, RefusesATakenNameAndAMissingModel) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  const fs::path copy = scratch.copyIn(morvane::testing::fixturesDir() / "jet4/jk-testV2003.mdb");
  auto database = Database::open(copy);
  PagePatch patch(database->file(), database->format());
  const PageSink ignore = [](PageNumber, Bytes) {};
  const std::vector<Column> columns{column("A", ColumnType::Long, 0, 1033)};
  EXPECT_THROW(createTable(*database, {"Table1", columns, kUserTableType, {}}, "MSysACEs", 900, ignore, patch), Error);
  EXPECT_THROW(createTable(*database, {"New", columns, kUserTableType, {}}, "NoSuchTable", 900, ignore, patch), Error);
  EXPECT_TRUE(patch.pages().empty());
}

}  // namespace
}  // namespace morvane::jet
