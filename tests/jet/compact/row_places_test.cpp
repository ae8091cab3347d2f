// Where a compaction's rows go, told from a few numbers per page: each row
// found by where the source lists it, in any mix of gaps, forwarded rows
// and empty pages; and what is no live row refused.

#include <gtest/gtest.h>

#include <vector>

#include "compact/row_places.h"
#include "jet/error.h"

namespace morvane::jet::testing {
namespace {

// A row as a plan adds it: where it is stored and listed, and whether it
// starts a page of the copy (or a table).
struct Added {
  RowPointer storedAt;
  RowPointer listed;
  bool newPage = false;
  bool newTable = false;
};

struct Case {
  const char* name;
  std::vector<Added> rows;
  std::vector<RowPointer> places;  // of each row, pages counted from the first data page
  std::vector<RowPointer> notLive;
};

constexpr RowPointer at(PageNumber page, std::uint8_t row) { return RowPointer{page, row}; }

class PlacingStoredRows : public ::testing::TestWithParam<Case> {};

TEST_P(PlacingStoredRows, FindsEachRowByWhereItIsListed) {
  const Case& c = GetParam();
  RowPlaces places;
  for (const Added& row : c.rows) {
    if (row.newTable) places.beginTable();
    if (row.newPage) places.beginPage();
    places.addStored(row.storedAt, row.listed);
  }
  places.finish();
  ASSERT_EQ(places.rowCount(), c.rows.size());

  // Walked whole, then a page of the copy at a time (as pages are written
  // on several threads): each row in the order added, with where it is
  // listed and its place.
  std::vector<RowPointer> added;
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    added.push_back(c.rows[i].storedAt);
    added.push_back(c.rows[i].listed);
    added.push_back(c.places[i]);
  }
  auto walk = [&](std::uint32_t first, std::uint32_t end, std::vector<RowPointer>& walked) {
    places.forEachOnCopyPages(first, end, [&](RowPointer storedAt, RowPointer listed, RowPointer place) {
      walked.push_back(storedAt);
      walked.push_back(listed);
      walked.push_back(place);
    });
  };
  std::vector<RowPointer> walked;
  if (places.copyPageCount() > 0) walk(0, places.copyPageCount(), walked);
  EXPECT_EQ(walked, added) << "rows walked whole";
  walked.clear();
  for (std::uint32_t page = 0; page < places.copyPageCount(); ++page) walk(page, page + 1, walked);
  EXPECT_EQ(walked, added) << "rows walked a page at a time";

  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    const std::uint32_t number = places.numberOf(c.rows[i].listed);
    EXPECT_EQ(number, i);
    EXPECT_EQ(places.placeOf(c.rows[i].listed), c.places[i]) << "row " << i;
  }
  for (RowPointer row : c.notLive) EXPECT_THROW(places.numberOf(row), Error) << int(row.row) << "@" << row.page;

  // Looked up as a batch, backwards (as index entries come, out of the
  // order rows are stored in), the rows get the same places; a batch with
  // a row that is not live is refused.
  std::vector<RowPointer> listed;
  std::vector<RowPointer> wanted;
  for (std::size_t i = c.rows.size(); i-- > 0;) {
    listed.push_back(c.rows[i].listed);
    wanted.push_back(c.places[i]);
  }
  std::vector<RowPointer> found(listed.size());
  places.placesOf(listed, found);
  EXPECT_EQ(found, wanted);
  for (RowPointer row : c.notLive) {
    std::vector<RowPointer> withNotLive = listed;
    withNotLive.insert(withNotLive.begin() + static_cast<std::ptrdiff_t>(withNotLive.size() / 2), row);
    std::vector<RowPointer> into(withNotLive.size());
    EXPECT_THROW(places.placesOf(withNotLive, into), Error) << int(row.row) << "@" << row.page;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PlacingStoredRows,
    ::testing::Values(
        Case{"SlotsWithGaps",
             {{at(5, 0), at(5, 0), true, true}, {at(5, 3), at(5, 3)}, {at(5, 9), at(5, 9)}, {at(7, 1), at(7, 1)}},
             {at(0, 0), at(0, 1), at(0, 2), at(0, 3)},
             {at(5, 1), at(5, 8), at(5, 10), at(6, 0), at(7, 0), at(4, 0)}},
        Case{"RowsBeyondOneByteOfSlots",
             {{at(3, 7), at(3, 7), true, true}, {at(3, 8), at(3, 8)}, {at(3, 200), at(3, 200), true}},
             {at(0, 0), at(0, 1), at(1, 0)},
             {at(3, 9), at(3, 199), at(3, 255)}},
        Case{"ForwardedRowWhereItsBytesAre",
             // Row 2 of page 9 is listed at its stub on page 4; its bytes sit
             // between rows 1 and 3 of page 9.
             {{at(4, 0), at(4, 0), true, true},
              {at(9, 1), at(9, 1)},
              {at(9, 2), at(4, 1)},
              {at(9, 3), at(9, 3), true}},
             {at(0, 0), at(0, 1), at(0, 2), at(1, 0)},
             {at(9, 2), at(9, 0)}},
        Case{"OneSourcePageOverManyPagesOfTheCopy",
             // Page 5's rows start on the copy's second page and run over
             // six more, past the pages looked at one by one.
             {{at(2, 0), at(2, 0), true, true},
              {at(5, 0), at(5, 0)},
              {at(5, 1), at(5, 1), true},
              {at(5, 2), at(5, 2), true},
              {at(5, 3), at(5, 3), true},
              {at(5, 4), at(5, 4), true},
              {at(5, 5), at(5, 5), true},
              {at(5, 6), at(5, 6), true},
              {at(5, 7), at(5, 7)}},
             {at(0, 0), at(0, 1), at(1, 0), at(2, 0), at(3, 0), at(4, 0), at(5, 0), at(6, 0), at(6, 1)},
             {at(5, 8)}},
        Case{"TwoTables",
             {{at(2, 0), at(2, 0), true, true}, {at(8, 0), at(8, 0), true, true}},
             {at(0, 0), at(1, 0)},
             {at(2, 1), at(8, 1)}},
        Case{"TablesSpreadOverTheFileTheSecondBelowTheFirst",
             // Pages far apart and in several runs of 64, the second
             // table's below the first's: rows are found by page whatever
             // the order their pages were added in.
             {{at(130, 0), at(130, 0), true, true},
              {at(200, 1), at(200, 1)},
              {at(3, 0), at(3, 0), true, true},
              {at(64, 5), at(64, 5)},
              {at(70000, 2), at(70000, 2), true}},
             {at(0, 0), at(0, 1), at(1, 0), at(1, 1), at(2, 0)},
             {at(63, 0), at(65, 0), at(129, 0), at(131, 0), at(200, 0), at(3, 1), at(69999, 2), at(70001, 0)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RowPlaces, ATableWithAPageAndNoRowsSharesItsFirstWithTheNext) {
  RowPlaces places;
  places.beginTable();
  places.beginPage();  // a table that keeps one page and no rows
  places.beginTable();
  places.beginPage();
  places.addStored(at(6, 0), at(6, 0));
  places.finish();
  EXPECT_EQ(places.placeOf(at(6, 0)), at(1, 0));
  std::vector<RowPointer> walked;
  for (std::uint32_t page = 0; page < places.copyPageCount(); ++page)
    places.forEachOnCopyPages(page, page + 1, [&](RowPointer storedAt, RowPointer, RowPointer place) {
      walked.push_back(storedAt);
      walked.push_back(place);
    });
  EXPECT_EQ(walked, (std::vector<RowPointer>{at(6, 0), at(1, 0)})) << "the empty page walks no row";
}

// A plan places a table's rows in one read of its pages until it meets a
// forwarded row; then it places that table anew, its forwarded rows known.
TEST(RowPlaces, ATableRestartedKeepsNothingOfItsFirstPlacing) {
  RowPlaces places;
  places.beginTable();
  places.beginPage();
  places.addStored(at(2, 0), at(2, 0));
  places.beginTable();
  places.beginPage();
  places.addStored(at(5, 0), at(5, 0));
  places.addStored(at(5, 1), at(5, 1));
  places.beginPage();
  places.addStored(at(6, 0), at(6, 0));
  places.restartTable();
  places.beginPage();
  places.addStored(at(5, 0), at(5, 0));
  places.addStored(at(5, 1), at(5, 1));
  places.addStored(at(5, 2), at(9, 0));  // listed at a stub on page 9
  places.addStored(at(6, 0), at(6, 0));
  places.finish();

  EXPECT_EQ(places.rowCount(), 5u);
  EXPECT_EQ(places.copyPageCount(), 2u);
  EXPECT_EQ(places.placeOf(at(2, 0)), at(0, 0));
  EXPECT_EQ(places.placeOf(at(5, 1)), at(1, 1));
  EXPECT_EQ(places.numberOf(at(9, 0)), 3u);
  EXPECT_EQ(places.placeOf(at(6, 0)), at(1, 3)) << "the first placing's second page is gone";
  std::vector<RowPointer> walked;
  places.forEachOnCopyPages(1, places.copyPageCount(),
                            [&](RowPointer storedAt, RowPointer, RowPointer) { walked.push_back(storedAt); });
  EXPECT_EQ(walked, (std::vector<RowPointer>{at(5, 0), at(5, 1), at(5, 2), at(6, 0)}));
}

TEST(RowPlaces, RefusesTwoRowsStoredInOnePlace) {
  RowPlaces places;
  places.beginTable();
  places.beginPage();
  places.addStored(at(3, 1), at(3, 1));
  try {
    places.addStored(at(3, 1), at(7, 0));  // a second stub pointing at the same bytes
    FAIL() << "two rows in one place were accepted";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::Corrupt);
  }
}

TEST(RowPlaces, RefusesARowPastThePagesJetAddresses) {
  RowPlaces places;
  places.beginTable();
  places.beginPage();
  places.addStored(at((1u << 24) - 1, 0), at((1u << 24) - 1, 0));
  places.beginTable();
  EXPECT_THROW(places.addStored(at(1u << 24, 0), at(1u << 24, 0)), Error);
}

TEST(RowPlaces, RefusesAPageHoldingRowsOfTwoTables) {
  RowPlaces places;
  places.beginTable();
  places.beginPage();
  places.addStored(at(3, 0), at(3, 0));
  places.beginTable();
  places.addStored(at(3, 1), at(3, 1));
  EXPECT_THROW(places.finish(), Error);
}

}  // namespace
}  // namespace morvane::jet::testing
