// Usage map rows built for a copy read back through the reader marking
// exactly the pages given: inline while the row's bitmap reaches them, a
// reference map with bitmap pages of its own once it does not.

#include <gtest/gtest.h>

#include <map>

#include "compact_support.h"
#include "fixtures.h"
#include "storage/usage_map_builder.h"

namespace morvane::jet::testing {
namespace {

using morvane::testing::ScratchDir;

constexpr PageNumber kMapPage = 1;

struct Case {
  const char* name;
  Version version;
  std::size_t rowSize;
  std::vector<PageNumber> marked;
  UsageMap::Kind kind;
};

class UsageMapBuilding : public ::testing::TestWithParam<Case> {};

TEST_P(UsageMapBuilding, ReadsBackMarkingExactlyItsPages) {
  const Case& c = GetParam();
  const Format& format = formatOf(c.version);
  const PageNumber end = c.marked.empty() ? 2 : c.marked.back() + 1;
  PageNumber next = end;
  std::map<PageNumber, Bytes> pages;
  const Bytes row = buildUsageMap(format, c.rowSize, PageSet::of(c.marked), [&] { return next++; },
                                  [&](PageNumber number, Bytes page) { pages.emplace(number, std::move(page)); });
  ASSERT_EQ(row.size(), c.rowSize);
  DataPageBuilder holder(format);
  holder.add(row);
  pages[kMapPage] = holder.finish(0);

  ScratchDir scratch;
  auto file = pageFileOf(format, pages, next, scratch.path() / "maps");
  const UsageMap map = UsageMap::read(*file, format, RowPointer{kMapPage, 0});
  EXPECT_EQ(map.kind(), c.kind);
  std::vector<PageNumber> expected = c.marked;
  EXPECT_EQ(map.pages().list(), expected);
  EXPECT_EQ(map.bitmapPages().size(), next - end) << "bitmap pages made but not named";
}

INSTANTIATE_TEST_SUITE_P(
    Builder, UsageMapBuilding,
    ::testing::Values(Case{"Empty", Version::Jet4, 69, {}, UsageMap::Kind::Inline},
                      Case{"InlineFromTheFirstPage", Version::Jet4, 69, {700, 701, 1211}, UsageMap::Kind::Inline},
                      Case{"ReferenceWhenInlineFallsShort", Version::Jet4, 69, {700, 1212}, UsageMap::Kind::Reference},
                      Case{"ReferenceOverTwoBitmapsJet3", Version::Jet3, 133, {5, 20000}, UsageMap::Kind::Reference}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(UsageMapBuilder, RefusesPagesBeyondWhatAReferenceRowReaches) {
  const Format& format = formatOf(Version::Jet4);
  PageNumber next = 2;
  const std::size_t rowSize = 69;
  const PageNumber pagesPerBitmap = (format.pageSize - 4) * 8;
  const PageNumber firstUnreached = static_cast<PageNumber>((rowSize - 1) / 4) * pagesPerBitmap;
  const PageSet marked = PageSet::of({3, firstUnreached});
  auto allocate = [&] { return next++; };
  auto discard = [](PageNumber, Bytes) {};
  EXPECT_NO_THROW(buildUsageMap(format, rowSize, PageSet::of({3, firstUnreached - 1}), allocate, discard));
  EXPECT_THROW(buildUsageMap(format, rowSize, marked, allocate, discard), Error);
}

// Page 1 made anew for a copy of `pageCount` pages: its global map marks
// free exactly the pages from the copy's end on that it covers, reaching
// past the end while the page has room; its second map is empty. Read back
// from a two-page file, pages from 2 on count as past the end.
struct FreshPageOneCase {
  const char* name;
  Version version;
  std::uint32_t pageCount;
  std::size_t globalRowSize;
};

class FreshPageOne : public ::testing::TestWithParam<FreshPageOneCase> {};

TEST_P(FreshPageOne, MarksFreeOnlyThePagesPastTheCopysEnd) {
  const FreshPageOneCase& c = GetParam();
  const Format& format = formatOf(c.version);
  ScratchDir scratch;
  auto file = pageFileOf(format, {{kGlobalUsageMapPage, freshPageOneMaps(format, c.pageCount)}}, 2,
                         scratch.path() / "fresh");
  ASSERT_TRUE(holdsPageOneMaps(*file, format));
  const UsageMap global = UsageMap::read(*file, format, RowPointer{kGlobalUsageMapPage, 0});
  EXPECT_EQ(global.kind(), UsageMap::Kind::Inline);
  EXPECT_EQ(global.raw().size(), c.globalRowSize);
  const std::uint64_t covered = (c.globalRowSize - 5) * 8;
  EXPECT_TRUE(global.pages().empty()) << "a page of the copy marked free";
  EXPECT_EQ(global.pagesPastEnd(), covered > c.pageCount ? covered - c.pageCount : 0);
  EXPECT_EQ(global.unmarkedPastEnd(), std::min<std::uint64_t>(covered, c.pageCount) - 2);
  const UsageMap second = UsageMap::read(*file, format, RowPointer{kGlobalUsageMapPage, 1});
  EXPECT_EQ(second.pages().size() + second.pagesPastEnd(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Builder, FreshPageOne,
    ::testing::Values(FreshPageOneCase{"SmallJet3AsANewFile", Version::Jet3, 30, 133},
                      FreshPageOneCase{"SmallJet4AsANewFile", Version::Jet4, 300, 69},
                      // 3000 pages need 375 bytes of bitmap and one more
                      FreshPageOneCase{"GrownToReachPastTheEnd", Version::Jet4, 3000, 5 + 376},
                      // the page's room, less the second map (69 bytes) and
                      // the row table (two entries) after the 14-byte header
                      FreshPageOneCase{"CappedByThePage", Version::Jet4, 100000, 4096 - 14 - 4 - 69}),
    [](const ::testing::TestParamInfo<FreshPageOneCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvane::jet::testing
