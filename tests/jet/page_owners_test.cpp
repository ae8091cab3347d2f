// The owner code of each page, held a few bits a page where owners come in
// runs: every page reads back the code last set for it, however its block
// came to hold it, and a file of long runs costs far less than a plain
// array would.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "jet/page_owners.h"

namespace morvane::jet {
namespace {

// How a case sets its pages: one call per (page, code), in order.
struct Pattern {
  std::string name;
  std::uint32_t pageCount;
  std::function<void(const std::function<void(PageNumber, std::uint32_t)>& set)> fill;
};

std::vector<Pattern> patterns() {
  return {
      {"none set", 700, [](const auto&) {}},
      {"one owner over a partial last block", 700,
       [](const auto& set) {
         for (PageNumber page = 0; page < 700; ++page) set(page, 9);
       }},
      {"runs of 46 of two owners and a few others", 5000,
       [](const auto& set) {
         for (PageNumber page = 0; page < 5000; ++page) set(page, page % 47 == 0 ? 17 : 33);
         set(1000, 5);
         set(1001, 6);
       }},
      {"a new owner a page, past sixteen in a block", 1024,
       [](const auto& set) {
         for (PageNumber page = 0; page < 1024; ++page) set(page, page * 16 + 1);
       }},
      {"codes released and set again", 600,
       [](const auto& set) {
         for (PageNumber page = 0; page < 600; ++page) set(page, page % 3 + 1);
         for (PageNumber page = 0; page < 600; page += 2) set(page, 0);
         for (PageNumber page = 0; page < 600; page += 5) set(page, 77);
       }},
      {"random pages of random owners, each width met", 3000,
       [](const auto& set) {
         std::mt19937 random(7);
         for (int i = 0; i < 20000; ++i) {
           const auto page = static_cast<PageNumber>(random() % 3000);
           // Few owners at first, then many: blocks widen step by step.
           const std::uint32_t owners = i < 5000 ? 3 : i < 10000 ? 12 : 40;
           set(page, static_cast<std::uint32_t>(random() % owners));
         }
       }},
  };
}

TEST(PageOwners, EveryPageReadsTheCodeLastSetForIt) {
  for (const Pattern& pattern : patterns()) {
    SCOPED_TRACE(pattern.name);
    PageOwners owners(pattern.pageCount);
    std::vector<std::uint32_t> expected(pattern.pageCount, 0);
    pattern.fill([&](PageNumber page, std::uint32_t code) {
      owners.set(page, code);
      expected[page] = code;
    });
    ASSERT_EQ(owners.size(), pattern.pageCount);
    for (PageNumber page = 0; page < pattern.pageCount; ++page) ASSERT_EQ(owners.get(page), expected[page]) << page;
    for (std::uint32_t code : {0u, 9u, 17u, 33u, 77u, 2u}) {
      EXPECT_EQ(owners.count(code), static_cast<std::uint32_t>(std::count(expected.begin(), expected.end(), code)))
          << code;
    }
  }
}

// What the codes take: well under a bit a page where owners come in long
// runs, a bit and a half where two owners alternate every 46 pages (a long
// value's chain, a data page), and no more than a plain array and a little
// where every page has an owner of its own.
TEST(PageOwners, RunsCostLittleAndNoPatternCostsMuchMoreThanAnArray) {
  const std::uint32_t pages = 1u << 18;
  struct Case {
    const char* name;
    std::function<std::uint32_t(PageNumber)> owner;
    std::size_t atMost;
  };
  const std::vector<Case> cases = {
      {"runs of 5000", [](PageNumber page) { return 1 + page / 5000; }, pages / 16},
      {"two owners by turns every 46 pages", [](PageNumber page) { return 1 + page / 46 % 2; }, pages * 3 / 16},
      {"an owner a page", [](PageNumber page) { return page + 1; }, std::size_t{pages} * 4 * 21 / 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageOwners owners(pages);
    for (PageNumber page = 0; page < pages; ++page) owners.set(page, c.owner(page));
    EXPECT_LE(owners.heldBytes(), c.atMost);
    EXPECT_EQ(owners.get(pages - 1), c.owner(pages - 1));
  }
}

}  // namespace
}  // namespace morvane::jet
