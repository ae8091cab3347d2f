// Index trees built afresh read back through the reader with every entry in
// order, leaves as full as Jet fills them, and node levels above them when
// one page does not hold the entries.

#include <gtest/gtest.h>

#include <map>

#include "compact_support.h"
#include "fixtures.h"
#include "storage/index_tree_builder.h"

namespace morvane::jet::testing {
namespace {

using morvane::testing::ScratchDir;

constexpr PageNumber kOwner = 2;
constexpr PageNumber kFirstPage = 5;

// Entries whose keys sort by `n` and share little beyond their first bytes,
// `keySize` bytes each, as many as `count`.
std::vector<IndexEntry> entries(std::size_t count, std::size_t keySize) {
  std::vector<IndexEntry> result;
  for (std::uint32_t n = 0; n < count; ++n) {
    IndexEntry entry;
    entry.key = {0x7F, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                 static_cast<std::uint8_t>(n)};
    for (std::size_t i = entry.key.size(); i < keySize; ++i) entry.key.push_back(static_cast<std::uint8_t>(n * 7 + i));
    entry.row = RowPointer{100 + n / 50, static_cast<std::uint8_t>(n % 50)};
    result.push_back(std::move(entry));
  }
  return result;
}

struct Built {
  std::map<PageNumber, Bytes> pages;
  PageNumber root = 0;
};

Built build(const Format& format, const std::vector<IndexEntry>& input) {
  Built built;
  IndexTreeBuilder builder(format, kOwner, kFirstPage, [&](PageNumber number, Bytes page) {
    EXPECT_EQ(page.size(), format.pageSize);
    EXPECT_TRUE(built.pages.emplace(number, std::move(page)).second) << "page " << number << " written twice";
  });
  for (const IndexEntry& entry : input) builder.add(entry);
  built.root = builder.finish();
  return built;
}

// Writes the pages into a file of pages and reads the tree back.
IndexTree readBack(const Format& format, const Built& built, const ScratchDir& scratch) {
  auto file = pageFileOf(format, built.pages, built.pages.rbegin()->first + 1, scratch.path() / "tree");
  return IndexTree::read(*file, format, built.root);
}

std::uint8_t level(const Format& format, const Bytes& page) {
  return page[format.indexPrefixLengthOffset + format.indexPrefixLengthSize];
}

struct Case {
  const char* name;
  Version version;
  std::size_t count;
  std::size_t keySize;
  unsigned levels;  // of the built tree
};

class IndexTreeBuilding : public ::testing::TestWithParam<Case> {};

TEST_P(IndexTreeBuilding, ReadsBackInOrderWithFullLeaves) {
  const Case& c = GetParam();
  const Format& format = formatOf(c.version);
  const std::vector<IndexEntry> input = entries(c.count, c.keySize);
  const Built built = build(format, input);
  ScratchDir scratch;
  const IndexTree tree = readBack(format, built, scratch);

  ASSERT_EQ(tree.entries().size(), input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    ASSERT_EQ(tree.entries()[i].key, input[i].key) << "entry " << i;
    ASSERT_EQ(tree.entries()[i].row, input[i].row) << "entry " << i;
  }
  EXPECT_EQ(tree.pages().size(), built.pages.size()) << "a page the tree does not reach";
  EXPECT_EQ(level(format, built.pages.at(built.root)) + 1u, c.levels);

  // Leaves, left to right along their links; none could have taken the
  // first entry of the next (with the prefix they would then share).
  std::vector<PageNumber> leaves;
  for (const auto& [number, page] : built.pages)
    if (page[0] == static_cast<std::uint8_t>(PageType::IndexLeaf)) leaves.push_back(number);
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    const Bytes& page = built.pages.at(leaves[i]);
    EXPECT_EQ(readU32(page, 4, "owner"), kOwner);
    EXPECT_EQ(readU32(page, format.indexPrevPageOffset, "prev"), i == 0 ? 0 : leaves[i - 1]);
    EXPECT_EQ(readU32(page, format.indexNextPageOffset, "next"), i + 1 == leaves.size() ? 0 : leaves[i + 1]);
    if (i + 1 == leaves.size()) continue;
    EXPECT_FALSE(leafHadRoom(format, page, readIndexPage(format, built.pages.at(leaves[i + 1])).front()))
        << "leaf " << leaves[i] << " had room";
  }
}

// A tree built before its first page is known, its leaves held and handed
// back when it is placed, emits what a tree built in place emits: every
// page, its bytes and its number, and the same root.
TEST_P(IndexTreeBuilding, PlacedLaterEmitsTheSamePages) {
  const Case& c = GetParam();
  const Format& format = formatOf(c.version);
  const std::vector<IndexEntry> input = entries(c.count, c.keySize);
  const Built inPlace = build(format, input);

  std::vector<Bytes> held;
  IndexTreeBuilder builder(format, kOwner, [&](Bytes page) { held.push_back(std::move(page)); });
  for (const IndexEntry& entry : input) builder.add(entry);
  const std::size_t heldCount = held.size();
  Built placed;
  std::size_t handedBack = 0;
  builder.place(kFirstPage, [&](PageNumber number, Bytes page) {
    EXPECT_TRUE(placed.pages.emplace(number, std::move(page)).second) << "page " << number << " written twice";
  }, [&](std::size_t i) {
    EXPECT_EQ(i, handedBack++) << "leaves asked back out of order";
    return held.at(i);
  });
  EXPECT_EQ(handedBack, heldCount);
  placed.root = builder.finish();

  EXPECT_EQ(placed.root, inPlace.root);
  ASSERT_EQ(placed.pages.size(), inPlace.pages.size());
  for (const auto& [number, page] : inPlace.pages) {
    ASSERT_TRUE(placed.pages.contains(number)) << "page " << number;
    EXPECT_EQ(placed.pages.at(number), page) << "page " << number;
  }
  // A tree of one leaf holds nothing back: its only leaf is its last.
  EXPECT_EQ(heldCount == 0, inPlace.pages.size() == 1);
}

INSTANTIATE_TEST_SUITE_P(Builder, IndexTreeBuilding,
                         ::testing::Values(Case{"EmptyJet4", Version::Jet4, 0, 5, 1},
                                           Case{"OneEntryJet3", Version::Jet3, 1, 5, 1},
                                           Case{"TwoLeavesJet4", Version::Jet4, 800, 5, 2},
                                           Case{"FourLevelsJet3", Version::Jet3, 60000, 44, 4},
                                           Case{"ThreeLevelsJet4", Version::Jet4, 90000, 60, 3}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(IndexTreeBuilder, RefusesEntriesOutOfOrderAndEntriesLargerThanAPage) {
  const Format& format = formatOf(Version::Jet4);
  const std::vector<IndexEntry> input = entries(2, 5);
  IndexTreeBuilder builder(format, kOwner, kFirstPage, [](PageNumber, Bytes) {});
  builder.add(input[1]);
  EXPECT_THROW(builder.add(input[0]), Error);
  EXPECT_THROW(builder.add(input[1]), Error) << "the same entry twice";
  IndexEntry huge = entries(3, format.pageSize).back();
  EXPECT_THROW(builder.add(huge), Error);
}

// A tree not placed cannot be finished, and is placed once.
TEST(IndexTreeBuilder, RefusesToFinishBeforeItIsPlacedAndToBePlacedTwice) {
  const Format& format = formatOf(Version::Jet4);
  IndexTreeBuilder unplaced(format, kOwner, [](Bytes) {});
  unplaced.add(entries(1, 5).front());
  EXPECT_THROW(unplaced.finish(), Error);

  IndexTreeBuilder placed(format, kOwner, [](Bytes) {});
  placed.place(kFirstPage, [](PageNumber, Bytes) {}, [](std::size_t) { return Bytes(); });
  EXPECT_THROW(placed.place(kFirstPage, [](PageNumber, Bytes) {}, [](std::size_t) { return Bytes(); }), Error);
  EXPECT_EQ(placed.finish(), kFirstPage);

  IndexTreeBuilder inPlace(format, kOwner, kFirstPage, [](PageNumber, Bytes) {});
  EXPECT_THROW(inPlace.place(kFirstPage, [](PageNumber, Bytes) {}, [](std::size_t) { return Bytes(); }), Error);
}

// Each pair of entries, added one after the other, is in Jet's order or
// refused: a key before the keys it is a prefix of, and one key's rows by
// place.
TEST(IndexTreeBuilder, TakesTwoEntriesOnlyInJetsOrder) {
  struct Pair {
    const char* name;
    IndexEntry first, second;
    bool inOrder;
  };
  const RowPointer low{9, 1}, high{9, 2};
  const std::vector<Pair> pairs = {
      {"KeyBytesAscend", {Bytes{0x10, 0x20}, high, 0}, {Bytes{0x10, 0x21}, low, 0}, true},
      {"KeyBytesDescend", {Bytes{0x10, 0x21}, low, 0}, {Bytes{0x10, 0x20}, high, 0}, false},
      {"PrefixFirst", {Bytes{0x10}, high, 0}, {Bytes{0x10, 0x00}, low, 0}, true},
      {"PrefixAfter", {Bytes{0x10, 0x00}, low, 0}, {Bytes{0x10}, high, 0}, false},
      {"SameKeyRowsAscend", {Bytes{0x10}, low, 0}, {Bytes{0x10}, high, 0}, true},
      {"SameKeyRowsDescend", {Bytes{0x10}, high, 0}, {Bytes{0x10}, low, 0}, false},
      {"EmptyKeyFirst", {Bytes{}, high, 0}, {Bytes{0x00}, low, 0}, true},
  };
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.name);
    IndexTreeBuilder builder(formatOf(Version::Jet4), kOwner, kFirstPage, [](PageNumber, Bytes) {});
    builder.add(pair.first);
    if (pair.inOrder)
      EXPECT_NO_THROW(builder.add(pair.second));
    else
      EXPECT_THROW(builder.add(pair.second), Error);
  }
}

}  // namespace
}  // namespace morvane::jet::testing
