// The check read with other openings of its file, each table's index trees
// read from them on threads of their own beside the table's rows, the keys
// the rows call for computed on threads of their own too, and the rows
// walked apart a run of pages at a time: the same faults, notes and page
// owners, in the same order, as read in turn;
// also where a row's long value and an index tree claim one page, which
// only the order of their claims tells apart.

#include <gtest/gtest.h>

#include "fixtures.h"
#include "jet/checker.h"
#include "jet/row_cursor.h"
#include "jet/value_text.h"
#include "jet_test_support.h"
#include "storage/data_page.h"
#include "storage/long_value.h"
#include "storage/long_value_format.h"
#include "storage/row_reader.h"

namespace morvane::jet {
namespace {

using morvane::testing::fixturesDir;
using morvane::testing::ScratchDir;

std::vector<std::string> texts(const std::vector<Fault>& faults) {
  std::vector<std::string> all;
  for (const Fault& fault : faults) all.push_back(fault.text());
  return all;
}

// Everything a check of the database at `path` finds, and the owners it
// walked, page by page.
struct Checked {
  std::vector<std::string> faults;
  std::vector<std::string> notes;
  std::vector<std::string> owners;
  std::optional<std::string> firstProblem;
  std::size_t comparedEntryByEntry = 0;
};

// The check with its trees read on `treeThreads`, its keys computed on
// `keyThreads` and the rows of every table that holds no long values,
// however small, walked apart on `rowThreads`.
Checked check(const std::filesystem::path& path, unsigned treeThreads, unsigned keyThreads = 0,
              unsigned rowThreads = 0) {
  auto database = testing::openFixture(path);
  std::vector<std::unique_ptr<Database>> openings;
  WalkReading reading;
  reading.keyThreads = keyThreads;
  reading.rowsApartFrom = 0;
  for (unsigned i = 0; i < treeThreads + rowThreads; ++i) {
    openings.push_back(testing::openFixture(path));
    (i < treeThreads ? reading.treeReaders : reading.rowReaders).push_back(openings.back().get());
  }
  std::vector<Fault> notes;
  PageOwnership ownership;
  CheckWork work;
  Checked found;
  found.faults = texts(checkDatabase(*database, &notes, &ownership, nullptr, reading, &work));
  found.notes = texts(notes);
  for (PageNumber page = 0; page < ownership.pageCount(); ++page) {
    const PageOwnership::Owner owner = ownership.owner(page);
    found.owners.push_back(std::to_string(static_cast<int>(owner.kind)) + " " + owner.object);
  }
  found.firstProblem = ownership.firstProblem();
  found.comparedEntryByEntry = work.indexesComparedEntryByEntry;
  return found;
}

void expectSameCheck(const std::filesystem::path& path) {
  const Checked inTurn = check(path, 0);
  // One thread keys only tables of many columns for each index; three key
  // every table, each some of its indexes. Trees on one thread, or dealt
  // out among three. Rows walked apart on one thread, or on three.
  struct Threads {
    unsigned trees, keys, rows;
  };
  for (const auto& [treeThreads, keyThreads, rowThreads] :
       std::vector<Threads>{{1, 0, 0}, {1, 1, 0}, {3, 0, 0}, {3, 3, 0}, {0, 0, 1}, {3, 3, 3}}) {
    SCOPED_TRACE("trees on " + std::to_string(treeThreads) + " threads, keys on " + std::to_string(keyThreads) +
                 ", rows on " + std::to_string(rowThreads));
    const Checked beside = check(path, treeThreads, keyThreads, rowThreads);
    EXPECT_EQ(beside.faults, inTurn.faults);
    EXPECT_EQ(beside.notes, inTurn.notes);
    EXPECT_EQ(beside.owners, inTurn.owners);
    EXPECT_EQ(beside.firstProblem, inTurn.firstProblem);
    // Keys computed beside that differed from those in turn would show
    // only here: the entry-by-entry comparison finds the same faults.
    EXPECT_EQ(beside.comparedEntryByEntry, inTurn.comparedEntryByEntry);
  }
}

TEST(TreesReadBesideRows, CheckEveryFixtureAsInTurn) {
  MORVANE_REQUIRE_FIXTURES();
  std::vector<std::filesystem::path> files = testing::readableFixtures();
  for (auto& file : morvane::testing::fixtureFiles("real")) files.push_back(std::move(file));
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    expectSameCheck(path);
  }
}

// Where in the file of `database` the pointer of a long value that a row
// of a table with an index stores out of line is, and the index's root:
// the first such row of the first fixture that has one.
struct LongValueInIndexedTable {
  std::filesystem::path fixture;
  std::uint64_t pointerAt = 0;
  PageNumber indexRoot = 0;
};

std::optional<LongValueInIndexedTable> findLongValueInIndexedTable() {
  for (const auto& path : testing::jetFixtures()) {
    auto database = testing::openFixture(path);
    const std::uint32_t pageSize = database->format().pageSize;
    for (const CatalogEntry* table : database->tables(false)) {
      const TableDefinition& definition = database->definition(*table);
      if (definition.realIndexes().empty() || definition.realIndexes()[0].rootPage == 0) continue;
      std::vector<RowField> fields;
      for (auto rows = database->rows(definition); rows->next();) {
        rows->reader().split(rows->bytes(), fields);
        const DataPage page(database->format(), database->file().page(rows->position().page));
        const RowSlot slot = page.slot(rows->position().row);
        if (slot.forwarded) continue;
        for (std::size_t i = 0; i < fields.size(); ++i) {
          const RowField& field = fields[i];
          if (!definition.columns()[i].isLongValue() || !field.present || field.isNull ||
              field.bytes.size() < kLongValuePointerOffset + 4 || readLongValueField(field.bytes).kind == LongValueKind::Inline)
            continue;
          const auto inRow = static_cast<std::uint64_t>(field.bytes.data() - rows->bytes().data());
          return LongValueInIndexedTable{path,
                                         std::uint64_t{rows->position().page} * pageSize + slot.start + inRow +
                                             kLongValuePointerOffset,
                                         definition.realIndexes()[0].rootPage};
        }
      }
    }
  }
  return std::nullopt;
}

// A row's long value pointed at its table's index root: the tree claims the
// page first in a walk in turn; read beside, the row claims it first, and
// the walk must notice and give the page to the index all the same.
TEST(TreesReadBesideRows, APageARowAndAnIndexBothClaimGoesToTheIndexAsInTurn) {
  MORVANE_REQUIRE_FIXTURES();
  const auto found = findLongValueInIndexedTable();
  ASSERT_TRUE(found) << "no fixture has a long value stored out of line in a table with an index";
  ScratchDir scratch;
  const auto copy = scratch.copyIn(found->fixture);
  Bytes pointer(4);
  writeRowPointer(pointer, 0, RowPointer{found->indexRoot, 0});
  testing::overwrite(copy, found->pointerAt, pointer);

  const Checked inTurn = check(copy, 0);
  const std::string claimedTwice = "page " + std::to_string(found->indexRoot) + ": long values of table";
  const auto named = std::find_if(inTurn.faults.begin(), inTurn.faults.end(), [&](const std::string& fault) {
    return fault.starts_with(claimedTwice) && fault.find("page also belongs to index") != std::string::npos;
  });
  EXPECT_NE(named, inTurn.faults.end()) << "the row's claim is the one refused";
  expectSameCheck(copy);
}

// Records the fields the walk hands on with each row, asking for those of
// one column.
class FieldRecorder : public PageOwnership::Visitor {
 public:
  explicit FieldRecorder(std::size_t asked) : asked_(asked) {}

  void tableBegins(const TableDefinition&) override {}
  void entry(const TableDefinition&, std::size_t, const IndexEntryView&) override {}
  void treeRead(const TableDefinition&, std::size_t, const std::vector<PageNumber>&) override {}
  void fieldsRead(const TableDefinition& table, std::vector<bool>& read) override {
    if (asked_ < table.columns().size()) read[asked_] = true;
  }
  void row(const TableDefinition& table, const RowCursor& cursor, const std::vector<RowField>* fields) override {
    if (!fields) return;
    rows_[{table.page(), cursor.position()}] = {described(*fields), described(cursor.reader().split(cursor.bytes()))};
    std::vector<bool>& longValues = longValues_[table.page()];
    longValues.clear();
    for (const Column& column : table.columns()) longValues.push_back(column.isLongValue());
  }
  void longValueBegins(const TableDefinition&, std::size_t, std::uint32_t) override {}
  void longValuePart(const TableDefinition&, std::size_t, ByteView) override {}
  void longValueEnds(const TableDefinition&, std::size_t) override {}
  void rowsUnreadable(const TableDefinition&) override {}

  // A row's fields as handed on, and as a whole split gives them.
  struct Fields {
    std::vector<std::string> handed;
    std::vector<std::string> whole;
  };
  // Each row's fields, by its table's definition page and its place.
  const std::map<std::pair<PageNumber, RowPointer>, Fields>& rows() const { return rows_; }
  // Whether each column of the table at `page` holds long values.
  bool holdsLongValues(PageNumber page, std::size_t column) const { return longValues_.at(page).at(column); }

 private:
  static std::vector<std::string> described(const std::vector<RowField>& fields) {
    std::vector<std::string> texts;
    for (const RowField& field : fields)
      texts.push_back(!field.present ? "absent" : field.isNull ? "null" : hexText(field.bytes));
    return texts;
  }

  std::size_t asked_;
  std::map<std::pair<PageNumber, RowPointer>, Fields> rows_;
  std::map<PageNumber, std::vector<bool>> longValues_;
};

// A row's fields are handed on split as read: those a whole split gives for
// the column asked for and for long values, and absent for every other
// column.
TEST(RowsSplitAsRead, OnlyTheFieldsAskedForAndLongValues) {
  MORVANE_REQUIRE_FIXTURES();
  for (const auto& path : testing::jetFixtures()) {
    SCOPED_TRACE(path.filename().string());
    auto database = testing::openFixture(path);
    constexpr std::size_t kAsked = 1;
    FieldRecorder asRead(kAsked);
    PageOwnership::build(*database, {}, &asRead);
    ASSERT_FALSE(asRead.rows().empty());
    for (const auto& [row, fields] : asRead.rows()) {
      ASSERT_EQ(fields.handed.size(), fields.whole.size());
      for (std::size_t column = 0; column < fields.whole.size(); ++column) {
        const bool read = column == kAsked || asRead.holdsLongValues(row.first, column);
        EXPECT_EQ(fields.handed[column], read ? fields.whole[column] : "absent")
            << "table at page " << row.first << ", row " << int(row.second.row) << " of page " << row.second.page
            << ", column " << column;
      }
    }
  }
}

}  // namespace
}  // namespace morvane::jet
