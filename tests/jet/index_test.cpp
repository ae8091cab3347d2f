// Index trees: entries in order, each naming a live row of its table.

#include <gtest/gtest.h>

#include <set>

#include "fixtures.h"
#include "storage/index_tree.h"
#include "jet_test_support.h"

namespace morvane::jet {
namespace {

using morvane::testing::fixturesDir;

bool before(const IndexEntry& a, const IndexEntry& b) {
  return a.key != b.key ? a.key < b.key : a.row < b.row;
}

// Every index of every table of every fixture: its entries strictly
// ascending, each pointing at a row the table's cursor lists, and (an index
// holds every row, but for null keys when it ignores nulls) as many entries
// as rows.
TEST(Index, EntriesAreOrderedAndPointAtLiveRows) {
  MORVANE_REQUIRE_FIXTURES();
  bool sawNodePage = false, sawPrefix = false;
  std::size_t entriesChecked = 0;
  for (const auto& path : testing::readableFixtures()) {
    SCOPED_TRACE(path.filename().string());
    auto database = testing::openFixture(path);
    for (const CatalogEntry* table : database->tables(true)) {
      const auto& definition = database->definition(*table);
      std::set<RowPointer> rows;
      auto cursor = database->rows(definition);
      while (cursor->next()) rows.insert(cursor->position());
      for (const RealIndex& index : definition.realIndexes()) {
        const IndexTree tree = IndexTree::read(database->file(), database->format(), index.rootPage);
        for (std::size_t i = 0; i < tree.entries().size(); ++i) {
          const IndexEntry& entry = tree.entries()[i];
          EXPECT_TRUE(rows.contains(entry.row)) << table->name << " page " << entry.row.page << " row "
                                                << int(entry.row.row);
          if (i > 0) {
            EXPECT_TRUE(before(tree.entries()[i - 1], entry)) << table->name << " entry " << i;
          }
        }
        constexpr std::uint8_t kIgnoreNulls = 0x02;
        if (index.flags & kIgnoreNulls) {
          EXPECT_LE(tree.entries().size(), rows.size()) << table->name;
        } else {
          EXPECT_EQ(tree.entries().size(), rows.size()) << table->name;
        }
        entriesChecked += tree.entries().size();
        for (PageNumber page : tree.pages()) {
          PageRef bytes = database->file().page(page);
          sawNodePage |= (*bytes)[0] == static_cast<std::uint8_t>(PageType::IndexNode);
          sawPrefix |= (*bytes)[database->format().indexPrefixLengthOffset] != 0;
        }
      }
    }
  }
  EXPECT_GT(entriesChecked, 1000u);
  EXPECT_TRUE(sawNodePage) << "no index tree deeper than a leaf among the fixtures";
  EXPECT_TRUE(sawPrefix) << "no prefix-compressed index page among the fixtures";
}

TEST(Index, PrimaryKeyOfAKnownTableInKeyOrder) {
  MORVANE_REQUIRE_FIXTURES();
  // Long keys: a 0x7F flag, then the value big-endian with its sign bit
  // flipped. Reading the key back must give the ids in ascending order.
  auto database = Database::open(fixturesDir() / "jet4/jk-indexTestV2000.mdb");
  const auto& definition = database->definition(*database->catalog().findTable("Table1"));
  ASSERT_FALSE(definition.realIndexes().empty());
  bool sawLongKey = false;
  for (const RealIndex& index : definition.realIndexes()) {
    if (index.columns.size() != 1) continue;
    const IndexTree tree = IndexTree::read(database->file(), database->format(), index.rootPage);
    std::int64_t previous = std::numeric_limits<std::int64_t>::min();
    for (const IndexEntry& entry : tree.entries()) {
      if (entry.key.size() != 5 || entry.key[0] != 0x7F) break;
      sawLongKey = true;
      const std::int32_t value = static_cast<std::int32_t>(
          ((entry.key[1] ^ 0x80u) << 24) | (entry.key[2] << 16) | (entry.key[3] << 8) | entry.key[4]);
      EXPECT_GE(value, previous);
      previous = value;
    }
  }
  EXPECT_TRUE(sawLongKey);
}

}  // namespace
}  // namespace morvane::jet
