// Pages read through the cache, alone or in runs read ahead, are the file's.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "fixtures.h"
#include "encryption/jet_page_encoding.h"
#include "storage/page_file.h"
#include "encryption/rc4.h"

namespace morvane::jet {
namespace {

using morvane::testing::ScratchDir;

constexpr std::uint32_t kPageSize = 4096;

// Page orders that hit the cache, miss it one page at a time, and run past
// what is read ahead (the file is larger than the cache).
std::vector<std::pair<const char*, std::vector<PageNumber>>> readingOrders(PageNumber pageCount) {
  std::vector<PageNumber> forward(pageCount);
  for (PageNumber page = 0; page < pageCount; ++page) forward[page] = page;
  std::vector<PageNumber> backward(forward.rbegin(), forward.rend());
  std::vector<PageNumber> shuffled = forward;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
  // In order, but each run of pages broken off halfway and started again.
  std::vector<PageNumber> stuttering;
  for (PageNumber page = 0; page < pageCount; ++page) {
    stuttering.push_back(page);
    if (page % 50 == 49) stuttering.push_back(page - 20);
  }
  std::vector<PageNumber> twice = forward;
  twice.insert(twice.end(), forward.begin(), forward.end());
  return {{"forward", forward}, {"backward", backward}, {"shuffled", shuffled},
          {"stuttering", stuttering}, {"twice", twice}};
}

// A file of `pageCount` pages of noise; each page's plain bytes.
std::vector<Bytes> noisePages(PageNumber pageCount) {
  std::mt19937 random(pageCount);
  std::vector<Bytes> pages(pageCount, Bytes(kPageSize));
  for (Bytes& page : pages)
    for (auto& byte : page) byte = static_cast<std::uint8_t>(random());
  return pages;
}

// Stores `pages` at `path`, every page after the first RC4-encoded with
// `key` XOR its number when `key` is not 0.
void store(const std::filesystem::path& path, std::vector<Bytes> pages, std::uint32_t key) {
  std::ofstream out(path, std::ios::binary);
  for (PageNumber number = 0; number < pages.size(); ++number) {
    if (key != 0 && number != 0) applyRc4(key ^ number, pages[number]);
    out.write(reinterpret_cast<const char*>(pages[number].data()), kPageSize);
  }
}

// Promises: `pages` stored plainly at `path`, open with no codec.
std::unique_ptr<PageFile> openStored(const std::filesystem::path& path, const std::vector<Bytes>& pages) {
  store(path, pages, 0);
  auto file = PageFile::open(path);
  file->configure(kPageSize, nullptr);
  return file;
}

// Larger than the cache, so that every order also evicts.
constexpr PageNumber kPageCount = 1500;

TEST(PageFile, EveryPageInAnyOrderIsTheFilesPage) {
  ScratchDir scratch;
  const auto pages = noisePages(kPageCount);
  for (std::uint32_t key : {0u, 0x1234ABCDu}) {
    const auto path = scratch.path() / ("pages-" + std::to_string(key));
    store(path, pages, key);
    for (const auto& [name, order] : readingOrders(kPageCount)) {
      SCOPED_TRACE(std::string(name) + (key ? ", encoded" : ""));
      auto file = PageFile::open(path);
      file->configure(kPageSize, key ? std::make_shared<JetPageEncoding>(key) : nullptr);
      ASSERT_EQ(file->pageCount(), kPageCount);
      for (PageNumber page : order) {
        if (page != 0 || key == 0) {
          ASSERT_EQ(*file->page(page), pages[page]) << "page " << page;
        }
      }
    }
  }
}

TEST(PageFile, FileThatShrinksUnderARunIsAnError) {
  ScratchDir scratch;
  const auto pages = noisePages(100);
  const auto path = scratch.path() / "pages";
  auto file = openStored(path, pages);
  EXPECT_EQ(*file->page(1), pages[1]);
  // Reading on from page 1 reads ahead 2, 4, then 8 pages: the cut falls
  // inside the last run (pages 8 to 15).
  std::filesystem::resize_file(path, 10 * kPageSize + 100);
  EXPECT_EQ(*file->page(2), pages[2]);
  EXPECT_EQ(*file->page(4), pages[4]);
  EXPECT_THROW(file->page(8), Error);
  EXPECT_THROW(file->page(50), Error);
  EXPECT_EQ(*file->page(1), pages[1]);
}

// An opening whose cache is limited after it read its first pages (its
// header and catalog) keeps only the most recent of them: a page read
// before the limit is read from the file again, and one of the last kept.
TEST(PageFile, ALimitedCacheLetsGoOfWhatItHeldBefore) {
  ScratchDir scratch;
  const auto pages = noisePages(200);
  const auto path = scratch.path() / "pages";
  auto file = openStored(path, pages);
  for (PageNumber page = 1; page < 200; ++page) ASSERT_EQ(*file->page(page), pages[page]);
  file->limitCache(PageFile::kOnePassCachedPages);
  auto changed = pages;
  for (PageNumber page : {PageNumber{1}, PageNumber{199}}) {
    for (auto& byte : changed[page]) byte ^= 0xFF;
  }
  store(path, changed, 0);
  EXPECT_EQ(*file->page(1), changed[1]) << "a page read before the limit is still cached";
  EXPECT_EQ(*file->page(199), pages[199]) << "the most recent page was let go of";
}

}  // namespace
}  // namespace morvane::jet
