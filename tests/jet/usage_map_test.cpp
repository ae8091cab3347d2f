// Usage maps, inline and reference, read from the fixtures; the set of
// pages a map marks, kept as a bitmap.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "fixtures.h"
#include "jet_test_support.h"
#include "storage/usage_map.h"

namespace morvane::jet {
namespace {

using morvane::testing::fixturesDir;

// A map's pages in any spread: every page found, in order, and no other,
// and the runs of pages holding them; a page added out of order refused.
TEST(PageSet, HoldsEachPageAddedAndNoOther) {
  const std::vector<std::vector<PageNumber>> spreads = {
      {}, {0}, {63}, {64}, {5, 6, 7}, {3, 64, 65, 127, 128, 1000, 70000}, {100, 4000000}};
  for (const auto& pages : spreads) {
    SCOPED_TRACE(::testing::PrintToString(pages));
    PageSet set;
    for (PageNumber page : pages) set.add(page);
    EXPECT_EQ(set.size(), pages.size());
    EXPECT_EQ(set.list(), pages);
    if (!pages.empty()) {
      EXPECT_EQ(set.last(), pages.back());
    }
    // The same pages given in any order, some twice, make the same set.
    std::vector<PageNumber> shuffled(pages.rbegin(), pages.rend());
    shuffled.insert(shuffled.end(), pages.begin(), pages.end());
    EXPECT_EQ(PageSet::of(shuffled).list(), pages);
    // Dealt out a run at a time: each run holding a page named once.
    for (PageNumber runLength : {PageNumber{1}, PageNumber{64}, PageNumber{100}}) {
      std::vector<PageNumber> runs;
      for (PageNumber page : pages)
        if (runs.empty() || runs.back() != page / runLength * runLength) runs.push_back(page / runLength * runLength);
      EXPECT_EQ(set.runsHolding(runLength), runs) << "runs of " << runLength;
    }
    const PageNumber end = pages.empty() ? 10 : pages.back() + 2;
    for (PageNumber page = 0; page < end; page += (page > 70010 ? 4093 : 1)) {
      const auto at = std::lower_bound(pages.begin(), pages.end(), page);
      EXPECT_EQ(set.contains(page), at != pages.end() && *at == page) << page;
      EXPECT_EQ(set.firstFrom(page), at == pages.end() ? std::nullopt : std::optional<PageNumber>(*at)) << page;
    }
  }
  PageSet set;
  set.add(9);
  EXPECT_FALSE(set.contains(std::uint64_t{1} << 32 | 9)) << "a page past 32 bits read as the page it wraps to";
  EXPECT_THROW(set.add(9), Error);
  EXPECT_THROW(set.add(2), Error);
}

// Every table's owned and free-space maps read; every page a map marks lies
// in the file. Reference maps, whose bitmaps live on pages of their own, are
// rare: one in the Jet fixtures (jk-testV2003.mdb, on MSysACEs), two more in
// the ACE ones.
TEST(UsageMap, InlineAndReferenceMapsRead) {
  MORVANE_REQUIRE_FIXTURES();
  int inlineMaps = 0, referenceMaps = 0;
  for (const auto& path : testing::readableFixtures()) {
    SCOPED_TRACE(path.filename().string());
    auto database = testing::openFixture(path);
    for (const CatalogEntry* table : database->tables(true)) {
      const auto& definition = database->definition(*table);
      for (RowPointer where : {definition.ownedMap(), definition.freeMap()}) {
        const UsageMap map = UsageMap::read(database->file(), database->format(), where);
        EXPECT_EQ(map.pagesPastEnd(), 0u) << table->name;
        for (PageNumber page : map.pages()) EXPECT_LT(page, database->file().pageCount());
        if (map.kind() == UsageMap::Kind::Inline) {
          ++inlineMaps;
          EXPECT_TRUE(map.bitmapPages().empty());
        } else {
          ++referenceMaps;
          ASSERT_FALSE(map.bitmapPages().empty()) << table->name;
          for (PageNumber bitmap : map.bitmapPages())
            EXPECT_EQ((*database->file().page(bitmap))[0], static_cast<std::uint8_t>(PageType::UsageBitmap));
        }
      }
    }
  }
  EXPECT_GT(inlineMaps, 100);
  EXPECT_EQ(referenceMaps, 3);
}

// The owned map lists exactly the data pages the rows come from.
TEST(UsageMap, OwnedMapHoldsTheTablesDataPages) {
  MORVANE_REQUIRE_FIXTURES();
  auto database = Database::open(fixturesDir() / "jet4/jk-testV2003.mdb");
  for (const CatalogEntry* table : database->tables(true)) {
    const auto& definition = database->definition(*table);
    auto cursor = database->rows(definition);
    while (cursor->next()) EXPECT_TRUE(cursor->ownedPages().contains(cursor->position().page)) << table->name;
  }
}

}  // namespace
}  // namespace morvane::jet
