// The checker: silent on sound databases, and each fault it is built to find.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>

#include "jet/checker.h"
#include "fixtures.h"
#include "storage/index_tree.h"
#include "jet_test_support.h"
#include "jet/page_ownership.h"
#include "jet/row_cursor.h"
#include "storage/row_reader.h"

namespace morvane::jet {
namespace {

using morvane::testing::fixturesDir;
using morvane::testing::ScratchDir;
using testing::overwrite;

// Every fixture, and every database from the field, is sound: no fault.
// Their notes are only these: a stale row count, and indexes whose keys the
// engine cannot compute at all (a sort order it has no codes for, an ACE
// column type without a key encoding), by the number of such indexes.
TEST(Checker, NoFaultOnAnyFixture) {
  MORVANE_REQUIRE_FIXTURES();
  struct Notes {
    std::vector<std::string> others;
    std::size_t keysNotVerified = 0;
  };
  const std::map<std::string, Notes> expected = {
      // Every reader lists 4 rows in Table1, whose definition counts 3.
      {"jk-calcFieldTestV2010.accdb", {{"page 86: table 'Table1': row count 3 but 4 rows"}}},
      {"jk-unsupportedFieldsTestV2007.accdb", {{}, 1}},
      {"j3-tr-data.mdb", {{"page 30: table 'dbWords': row count 24 but 26 rows"}, 6}},  // Turkish
      {"j4-cn-stringshop.mdb", {{}, 12}},                                                // Chinese PRC
      {"j4-ko-sejong.mdb", {{}, 7}},                                                     // Korean
      {"j4-uk-gis.mdb", {{}, 6}},                                                        // Ukrainian
      {"ace-ja-northwind2007.accdb", {{}, 37}},                                          // Japanese
  };
  std::vector<std::filesystem::path> files = testing::readableFixtures();
  for (auto& file : morvane::testing::fixtureFiles("real")) files.push_back(std::move(file));
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    auto database = testing::openFixture(path);
    std::vector<Fault> notes;
    const std::vector<Fault> faults = checkDatabase(*database, &notes);
    EXPECT_TRUE(faults.empty()) << faults.front().text();
    Notes found;
    for (const Fault& note : notes) {
      if (note.message.find("keys not verified: ") != std::string::npos) {
        ++found.keysNotVerified;
      } else {
        found.others.push_back(note.text());
      }
    }
    const auto listed = expected.find(path.filename().string());
    const Notes none;
    const Notes& want = listed == expected.end() ? none : listed->second;
    EXPECT_EQ(found.others, want.others);
    EXPECT_EQ(found.keysNotVerified, want.keysNotVerified);
  }
}

TEST(Checker, UnreachablePagesAreReclaimableNotFaults) {
  MORVANE_REQUIRE_FIXTURES();
  // Only 204,800 bytes of this file are reachable from its catalog.
  auto database = Database::open(fixturesDir() / "jet4/jk-testV2000.mdb");
  const PageOwnership ownership = PageOwnership::build(*database);
  EXPECT_EQ(ownership.pageCount() - ownership.unreachablePages(), 204800u / 4096);
  EXPECT_TRUE(checkDatabase(*database).empty());
}

// Finds the first live row of table `name` of the database at `file` and
// returns its place.
RowPointer firstRow(const std::filesystem::path& file, const std::string& name) {
  auto database = Database::open(file);
  auto cursor = database->rows(database->definition(*database->catalog().findTable(name)));
  EXPECT_TRUE(cursor->next());
  return cursor->position();
}

TEST(Checker, FindsARowOutsideItsPageAndAStaleRowCount) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  const auto copy = scratch.copyIn(fixturesDir() / "jet4/jk-testV2000.mdb");
  const RowPointer row = firstRow(copy, "Table1");
  const std::size_t rowTable = formatOf(Version::Jet4).dataPageRowTableOffset;
  // Row offset 0x0005 lies inside the page header: outside the row area.
  overwrite(copy, std::uint64_t{row.page} * 4096 + rowTable + 2 * row.row, Bytes{0x05, 0x00});
  auto database = Database::open(copy);
  const auto faults = checkDatabase(*database);
  ASSERT_FALSE(faults.empty());
  bool sawOutside = false, sawCount = false;
  for (const auto& fault : faults) {
    sawOutside |= fault.page == row.page && fault.message.find("outside its page") != std::string::npos;
    sawCount |= fault.object == "table 'Table1'" && fault.message.find("row count 2 but") != std::string::npos;
  }
  EXPECT_TRUE(sawOutside);
  EXPECT_TRUE(sawCount);
}

// A data page whose row count claims more rows than its row table can hold
// is one fault, not one per row it claims (65535 of them once).
TEST(Checker, FindsAPageClaimingMoreRowsThanItCanList) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  const auto copy = scratch.copyIn(fixturesDir() / "jet4/jk-testV2000.mdb");
  const RowPointer row = firstRow(copy, "Table1");
  const std::size_t rowCountAt = formatOf(Version::Jet4).dataPageRowCountOffset;
  overwrite(copy, std::uint64_t{row.page} * 4096 + rowCountAt, Bytes{0xFF, 0xFF});
  auto database = Database::open(copy);
  std::size_t onThePage = 0;
  for (const auto& fault : checkDatabase(*database)) {
    if (fault.page != row.page) continue;
    ++onThePage;
    EXPECT_NE(fault.message.find("claims 65535 rows, more than its row table can hold"), std::string::npos)
        << fault.message;
  }
  EXPECT_EQ(onThePage, 1u);
}

// A row of a Jet 4 table holding a variable-length column that no index
// and no long value reads, that column not null in it: where it lies in the
// file and how its tail is laid out (row_format.h).
struct UnreadField {
  RowPointer row;
  std::uint64_t rowAt = 0;  // in the file
  std::size_t rowSize = 0;
  std::size_t varIndex = 0;
  std::size_t countAt = 0;  // of the variable column count, in the row
};

std::optional<UnreadField> findUnreadField(Database& database) {
  for (const CatalogEntry* table : database.tables(false)) {
    const TableDefinition& definition = database.definition(*table);
    for (std::size_t c = 0; c < definition.columns().size(); ++c) {
      const Column& column = definition.columns()[c];
      const bool indexed = std::any_of(
          definition.realIndexes().begin(), definition.realIndexes().end(), [&](const RealIndex& index) {
            return std::any_of(index.columns.begin(), index.columns.end(),
                               [&](const IndexColumn& i) { return i.columnNumber == column.number; });
          });
      if (column.isFixedLength() || column.isLongValue() || indexed) continue;
      for (auto rows = database.rows(definition); rows->next();) {
        const RowField field = rows->reader().split(rows->bytes()).at(c);
        if (!field.present || field.isNull || field.bytes.empty()) continue;
        const PageRef page = database.file().page(rows->storedAt().page);
        const ByteView bytes = rows->bytes();
        const std::size_t nullMask = (readU16(bytes, 0, "column count") + 7) / 8;
        return UnreadField{rows->position(),
                           std::uint64_t{rows->storedAt().page} * 4096 +
                               static_cast<std::uint64_t>(bytes.data() - page->data()),
                           bytes.size(), column.varIndex, bytes.size() - nullMask - 2};
      }
    }
  }
  return std::nullopt;
}

// A row is judged whole, not only by the fields an index or a long value
// reads: damage to its layout is its fault whichever column it reaches.
TEST(Checker, FindsARowWhoseLayoutPointsOutsideIt) {
  MORVANE_REQUIRE_FIXTURES();
  std::filesystem::path fixture;
  std::optional<UnreadField> found;
  for (const auto& path : testing::jetFixtures()) {
    auto database = Database::open(path);
    if (database->format().rowColumnCountSize != 2) continue;
    found = findUnreadField(*database);
    fixture = path;
    if (found) break;
  }
  ASSERT_TRUE(found) << "no Jet 4 row holds an unindexed text";
  SCOPED_TRACE(fixture.filename().string());
  struct Case {
    const char* name;
    std::size_t at;  // in the row
    Bytes bytes;
    const char* message;
  };
  const std::uint16_t pastTheRow = static_cast<std::uint16_t>(found->rowSize + 16);
  const Case cases[] = {
      {"its variable column ends past it", found->countAt - 2 * (found->varIndex + 2),
       Bytes{static_cast<std::uint8_t>(pastTheRow), static_cast<std::uint8_t>(pastTheRow >> 8)},
       "lies outside its row"},
      {"its variable column table runs past its start", found->countAt, Bytes{0xFF, 0x7F},
       "variable column table runs past its start"},
      {"its null mask is larger than it", 0, Bytes{0xFF, 0xFF}, "row null mask"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const auto copy = scratch.copyIn(fixture);
    overwrite(copy, found->rowAt + c.at, c.bytes);
    auto database = Database::open(copy);
    const std::string rowText = "row " + std::to_string(found->row.row) + ": ";
    const auto faults = checkDatabase(*database);
    EXPECT_TRUE(std::any_of(faults.begin(), faults.end(), [&](const Fault& fault) {
      return fault.page == found->row.page && fault.message.starts_with(rowText) &&
             fault.message.find(c.message) != std::string::npos;
    })) << "faults: " << faults.size() << (faults.empty() ? "" : ", the first: " + faults.front().text());
  }
}

// Each tie of MSysComplexColumns broken in turn: the column's row names
// another table, names a flat table or a type table that does not exist.
TEST(Checker, FindsABrokenComplexColumnTie) {
  MORVANE_REQUIRE_FIXTURES();
  const std::pair<const char*, const char*> cases[] = {
      {"ConceptualTableID", "ties it to table id 7777"},
      {"FlatTableID", "its flat table id 7777 names no table"},
      {"ComplexTypeObjectID", "its type table id 7777 names no table"},
  };
  for (const auto& [column, message] : cases) {
    SCOPED_TRACE(column);
    ScratchDir scratch;
    const auto copy = scratch.copyIn(fixturesDir() / "ace/jk-complexDataTestV2010.accdb");
    std::uint64_t at = 0;
    {
      auto database = Database::open(copy);
      const TableDefinition& definition = database->definition(*database->catalog().findTable("MSysComplexColumns"));
      auto rows = database->rows(definition);
      ASSERT_TRUE(rows->next());
      const PageRef page = database->file().page(rows->storedAt().page);
      const auto found = std::find_if(definition.columns().begin(), definition.columns().end(),
                                      [&](const Column& c) { return c.name == column; });
      ASSERT_NE(found, definition.columns().end());
      at = std::uint64_t{rows->storedAt().page} * 4096 + static_cast<std::uint64_t>(rows->bytes().data() - page->data()) +
           2 + found->fixedOffset;
    }
    overwrite(copy, at, Bytes{0x61, 0x1E, 0x00, 0x00});  // 7777
    auto database = Database::open(copy);
    // Where the changed id is indexed, the index now disagrees with the row
    // too; nothing else may be found.
    bool sawTie = false;
    for (const Fault& fault : checkDatabase(*database)) {
      if (fault.message.find(message) != std::string::npos) {
        sawTie = true;
        EXPECT_NE(fault.object.find("of table"), std::string::npos) << fault.text();
      } else {
        EXPECT_NE(fault.message.find("hold a key their row does not give"), std::string::npos) << fault.text();
      }
    }
    EXPECT_TRUE(sawTie);
  }
}

TEST(Checker, FindsAnIndexEntryPointingAtADeletedRow) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  const auto copy = scratch.copyIn(fixturesDir() / "jet4/jk-indexTestV2000.mdb");
  const RowPointer row = firstRow(copy, "Table1");
  // Set the deleted flag on the row: its index entries now point at no row.
  {
    std::ifstream in(copy, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(std::uint64_t{row.page} * 4096 + 14 + 2 * row.row));
    char offset[2];
    in.read(offset, 2);
    overwrite(copy, std::uint64_t{row.page} * 4096 + 14 + 2 * row.row,
              Bytes{static_cast<std::uint8_t>(offset[0]), static_cast<std::uint8_t>(offset[1] | 0x80)});
  }
  auto database = Database::open(copy);
  bool sawIndex = false;
  for (const auto& fault : checkDatabase(*database))
    sawIndex |= fault.message.find("no live row") != std::string::npos;
  EXPECT_TRUE(sawIndex);
}

// A row whose indexed value changed under its index: the entry's key is no
// longer the one the row gives.
TEST(Checker, FindsAnIndexEntryWhoseKeyItsRowDoesNotGive) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  const auto copy = scratch.copyIn(fixturesDir() / "jet4/jk-indexTestV2000.mdb");
  std::uint64_t valueAt = 0;
  std::string indexedColumn;
  {
    auto database = Database::open(copy);
    const TableDefinition& definition = database->definition(*database->catalog().findTable("Table1"));
    for (const RealIndex& index : definition.realIndexes())
      for (const Column& column : definition.columns())
        if (indexedColumn.empty() && column.number == index.columns.front().columnNumber &&
            column.type() == ColumnType::Long)
          indexedColumn = column.name;
    ASSERT_FALSE(indexedColumn.empty()) << "Table1 has no index over a long column";
    auto cursor = database->rows(definition);
    ASSERT_TRUE(cursor->next());
    const RowSlot slot = DataPage(database->format(), database->file().page(cursor->storedAt().page))
                             .slot(cursor->storedAt().row);
    for (const Column& column : definition.columns())
      if (column.name == indexedColumn)
        valueAt = std::uint64_t{cursor->storedAt().page} * 4096 + slot.start + 2 + column.fixedOffset;
  }
  overwrite(copy, valueAt + 3, Bytes{0x7F});  // the value's high byte: a large, different number
  auto database = Database::open(copy);
  bool sawKey = false;
  for (const auto& fault : checkDatabase(*database))
    sawKey |= fault.message.find("hold a key their row does not give") != std::string::npos;
  EXPECT_TRUE(sawKey) << "column " << indexedColumn;
}

// A row count a damaged definition states is no measure of anything: an
// index that disagrees with its rows is still judged entry by entry, without
// sizing anything by that count (four billion rows asked for once).
TEST(Checker, JudgesAnIndexOfATableWhoseStatedRowCountIsAbsurd) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  const auto copy = scratch.copyIn(fixturesDir() / "jet4/jk-indexTestV2000.mdb");
  std::uint64_t countAt = 0, valueAt = 0;
  {
    auto database = Database::open(copy);
    const TableDefinition& definition = database->definition(*database->catalog().findTable("Table1"));
    countAt = std::uint64_t{definition.page()} * 4096 + database->format().tdefRowCountOffset;
    const Column* indexed = nullptr;
    for (const Column& column : definition.columns())
      if (!indexed && column.type() == ColumnType::Long &&
          column.number == definition.realIndexes().front().columns.front().columnNumber)
        indexed = &column;
    ASSERT_NE(indexed, nullptr) << "Table1's first index is not over a long column";
    auto cursor = database->rows(definition);
    ASSERT_TRUE(cursor->next());
    const RowSlot slot = DataPage(database->format(), database->file().page(cursor->storedAt().page))
                             .slot(cursor->storedAt().row);
    valueAt = std::uint64_t{cursor->storedAt().page} * 4096 + slot.start + 2 + indexed->fixedOffset;
  }
  overwrite(copy, countAt, Bytes{0xF0, 0xFF, 0xFF, 0xFF});
  overwrite(copy, valueAt + 3, Bytes{0x7F});
  auto database = Database::open(copy);
  bool sawCount = false, sawKey = false;
  for (const auto& fault : checkDatabase(*database)) {
    sawCount |= fault.message.find("row count 4294967280") != std::string::npos;
    sawKey |= fault.message.find("hold a key their row does not give") != std::string::npos;
  }
  EXPECT_TRUE(sawCount);
  EXPECT_TRUE(sawKey);
}

// Two rows of a table given the same value of a column a unique index holds
// alone: the entry whose key changed is a fault; that the rows share a key
// is a note naming the key and both rows.
TEST(Checker, NotesTwoRowsSharingAUniqueKey) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  const auto copy = scratch.copyIn(fixturesDir() / "jet4/jk-indexTestV2000.mdb");
  std::string table;
  std::vector<std::uint64_t> valueAt;  // of the table's first two rows
  std::vector<RowPointer> rows;
  {
    auto database = Database::open(copy);
    for (const CatalogEntry* entry : database->tables(false)) {
      const TableDefinition& definition = database->definition(*entry);
      const Column* unique = nullptr;
      for (const RealIndex& index : definition.realIndexes())
        for (const Column& column : definition.columns())
          if (!unique && index.isUnique() && index.columns.size() == 1 &&
              column.number == index.columns.front().columnNumber && column.type() == ColumnType::Long)
            unique = &column;
      if (!unique || definition.rowCount() < 2) continue;
      table = entry->name;
      auto cursor = database->rows(definition);
      while (valueAt.size() < 2 && cursor->next()) {
        const RowSlot slot = DataPage(database->format(), database->file().page(cursor->storedAt().page))
                                 .slot(cursor->storedAt().row);
        valueAt.push_back(std::uint64_t{cursor->storedAt().page} * 4096 + slot.start + 2 + unique->fixedOffset);
        rows.push_back(cursor->position());
      }
      break;
    }
  }
  ASSERT_EQ(valueAt.size(), 2u) << "no table with two rows and a unique index over a long column";
  Bytes first(4);
  {
    std::ifstream in(copy, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(valueAt[0]));
    in.read(reinterpret_cast<char*>(first.data()), 4);
  }
  overwrite(copy, valueAt[1], first);
  auto database = Database::open(copy);
  std::vector<Fault> notes;
  bool sawKey = false;
  for (const auto& fault : checkDatabase(*database, &notes)) {
    EXPECT_EQ(fault.message.find("same key"), std::string::npos) << fault.text();
    sawKey |= fault.message.find("hold a key their row does not give") != std::string::npos;
  }
  EXPECT_TRUE(sawKey);
  std::vector<std::string> shared;
  for (const auto& note : notes)
    if (note.message.find("same key") != std::string::npos) shared.push_back(note.text());
  ASSERT_EQ(shared.size(), 1u) << "table " << table;
  for (RowPointer row : rows)
    EXPECT_NE(shared[0].find("row " + std::to_string(row.row) + " of page " + std::to_string(row.page)),
              std::string::npos)
        << shared[0];
}

// An index whose entries agree with its rows, two of them sharing a key,
// flagged unique afterwards: no fault; a note names the key and both rows.
TEST(Checker, NotesASharedKeyInAUniqueIndexThatAgreesWithItsRows) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  const auto copy = scratch.copyIn(fixturesDir() / "jet4/jk-indexTestV2000.mdb");
  const std::vector<RowPointer> sharing = testing::makeSharedKeyUnique(copy);
  ASSERT_EQ(sharing.size(), 2u) << "no index whose entries share a key";
  auto database = Database::open(copy);
  std::vector<Fault> notes;
  for (const auto& fault : checkDatabase(*database, &notes)) ADD_FAILURE() << fault.text();
  std::vector<std::string> shared;
  for (const auto& note : notes) {
    EXPECT_NE(note.message.find("same key"), std::string::npos) << "a note besides the shared key: " << note.text();
    shared.push_back(note.text());
  }
  ASSERT_EQ(shared.size(), 1u);
  for (RowPointer row : sharing)
    EXPECT_NE(shared[0].find("row " + std::to_string(row.row) + " of page " + std::to_string(row.page)),
              std::string::npos)
        << shared[0];
}

}  // namespace
}  // namespace morvane::jet
