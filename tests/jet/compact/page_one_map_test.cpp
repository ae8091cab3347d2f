// A database whose page 1 keeps its first map as a reference map, its bitmap
// on a page of its own (Jet makes one when the file outgrows the inline
// bitmap): the copy keeps the catalog's definition on page 2, where readers
// look for it, the map's kind and its bitmap page, and is sound.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "jet/checker.h"
#include "compact_support.h"
#include "fixtures.h"
#include "storage/usage_map.h"

namespace morvane::jet::testing {
namespace {

namespace fs = std::filesystem;
using morvane::testing::ScratchDir;

// Rewrites `path` in place as Access turns page 1's first map into a
// reference map: the row keeps its length, gets the reference type and its
// first slot names one bitmap page appended to the file, marking the same
// pages (and those past the end); the rest of the row keeps the bytes it
// held, and its last slot the bytes one such file holds there, 80 FF FF FF
// (layouts in usage_map.h).
void makePageOneMapReference(const fs::path& path) {
  std::uint32_t pageSize = 0;
  RowSlot slot;
  std::vector<PageNumber> marked;
  {
    auto database = Database::open(path);
    pageSize = database->format().pageSize;
    slot = DataPage(database->format(), database->file().page(kGlobalUsageMapPage)).slot(0);
    marked = UsageMap::read(database->file(), database->format(), RowPointer{kGlobalUsageMapPage, 0}).pages().list();
  }
  Bytes bytes = fileBytes(path);
  const auto bitmapPage = static_cast<PageNumber>(bytes.size() / pageSize);
  const std::size_t row = std::size_t{kGlobalUsageMapPage} * pageSize + slot.start;
  const std::size_t rowEnd = std::size_t{kGlobalUsageMapPage} * pageSize + slot.end;
  ASSERT_GE(rowEnd - row, 9u);
  bytes[row] = 1;
  writeU32(bytes, row + 1, bitmapPage);
  const std::size_t lastSlot = row + 1 + 4 * ((rowEnd - row - 1) / 4 - 1);
  writeU32(bytes, lastSlot, 0xFFFFFF80);
  Bytes bitmap(pageSize, 0);
  bitmap[0] = static_cast<std::uint8_t>(PageType::UsageBitmap);
  bitmap[1] = 1;
  // A set bit is a free page; those past the file's end are free too.
  auto mark = [&bitmap](std::size_t page) { bitmap[4 + page / 8] |= static_cast<std::uint8_t>(1u << (page % 8)); };
  for (PageNumber page : marked) mark(page);
  for (std::size_t page = bitmapPage + 1; page < (pageSize - 4) * 8; ++page) mark(page);
  bytes.insert(bytes.end(), bitmap.begin(), bitmap.end());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class PageOneReferenceMap : public ::testing::TestWithParam<const char*> {};

TEST_P(PageOneReferenceMap, CompactsWithTheCatalogOnPageTwo) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  const fs::path source = scratch.copyIn(morvane::testing::fixturesDir() / GetParam());
  std::vector<PageNumber> free;
  {
    auto database = Database::open(source);
    free = UsageMap::read(database->file(), database->format(), RowPointer{kGlobalUsageMapPage, 0}).pages().list();
  }
  makePageOneMapReference(source);
  {
    auto database = Database::open(source);
    const UsageMap map = UsageMap::read(database->file(), database->format(), RowPointer{kGlobalUsageMapPage, 0});
    ASSERT_EQ(map.kind(), UsageMap::Kind::Reference);
    EXPECT_EQ(map.pages().list(), free);
    for (const Fault& fault : checkDatabase(*database)) ADD_FAILURE() << "source: " << fault.text();
  }
  const fs::path destination = scratch.path() / "copy.mdb";
  ASSERT_NO_THROW(compact(source, destination));
  const fs::path again = scratch.path() / "again.mdb";
  ASSERT_NO_THROW(compact(destination, again));
  EXPECT_EQ(fileBytes(again), fileBytes(destination)) << "the copy does not compact to itself";

  auto copy = Database::open(destination);
  const CatalogEntry* catalog = copy->catalog().findTable("MSysObjects");
  ASSERT_NE(catalog, nullptr);
  EXPECT_EQ(catalog->definitionPage(), kCatalogPage);
  const UsageMap map = UsageMap::read(copy->file(), copy->format(), RowPointer{kGlobalUsageMapPage, 0});
  EXPECT_EQ(map.kind(), UsageMap::Kind::Reference);
  ASSERT_EQ(map.bitmapPages().size(), 1u);
  EXPECT_GT(map.bitmapPages().front(), kCatalogPage);
  for (const Fault& fault : checkDatabase(*copy)) ADD_FAILURE() << fault.text();
}

INSTANTIATE_TEST_SUITE_P(Jet, PageOneReferenceMap,
                         ::testing::Values("jet3/jk-testV1997.mdb", "jet4/jk-testV2000.mdb", "jet4/jk-testV2003.mdb"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = fs::path(info.param).stem().string();
                           std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
                           return name;
                         });

}  // namespace
}  // namespace morvane::jet::testing
