// A set of row places kept as page bitmaps: membership and rank of every
// row, in any spread of rows over pages and slots, and rows added out of
// their order refused.

#include <gtest/gtest.h>

#include <vector>

#include "jet/error.h"
#include "repair/row_set.h"

namespace morvane::jet::testing {
namespace {

struct Case {
  const char* name;
  std::vector<RowPointer> rows;     // ascending
  std::vector<RowPointer> notHeld;
};

class RowSetHolds : public ::testing::TestWithParam<Case> {};

TEST_P(RowSetHolds, EveryRowWithItsRankAndNoOther) {
  const Case& c = GetParam();
  RowSet set;
  // Let go of what the lists grew by halfway and at the end: the set, and
  // adding to it, are unchanged.
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    if (i == c.rows.size() / 2) set.shrinkToFit();
    set.add(c.rows[i]);
  }
  set.shrinkToFit();
  EXPECT_EQ(set.size(), c.rows.size());
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    EXPECT_TRUE(set.contains(c.rows[i]));
    EXPECT_EQ(set.rankOf(c.rows[i]), i);
  }
  for (RowPointer row : c.notHeld) EXPECT_FALSE(set.contains(row)) << row.page << ":" << int{row.row};
  std::vector<RowPointer> visited;
  set.forEach([&](RowPointer row) { visited.push_back(row); });
  EXPECT_EQ(visited, c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Spreads, RowSetHolds,
    ::testing::Values(
        Case{"Empty", {}, {{1, 0}, {0, 0}}},
        Case{"OnePageWithGaps", {{7, 0}, {7, 3}, {7, 8}, {7, 9}}, {{7, 1}, {7, 7}, {7, 10}, {6, 0}, {8, 0}}},
        Case{"LastSlots", {{3, 254}, {3, 255}, {4, 255}}, {{3, 253}, {4, 254}, {5, 0}}},
        Case{"SpreadOverPages",
             {{2, 0}, {2, 1}, {5, 17}, {9, 64}, {9, 200}, {0xFFFFFF, 255}},
             {{2, 2}, {3, 0}, {5, 16}, {9, 65}, {0xFFFFFE, 255}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(RowSet, RefusesRowsOutOfOrder) {
  const std::vector<std::vector<RowPointer>> cases = {
      {{5, 3}, {5, 3}},  // twice
      {{5, 3}, {5, 2}},  // an earlier slot
      {{5, 3}, {5, 30}, {5, 9}},
      {{6, 0}, {5, 9}},  // an earlier page
  };
  for (const auto& rows : cases) {
    RowSet set;
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) set.add(rows[i]);
    EXPECT_THROW(set.add(rows.back()), Error);
  }
}

}  // namespace
}  // namespace morvane::jet::testing
