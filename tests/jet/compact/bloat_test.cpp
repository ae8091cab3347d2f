// A database bloated the way use bloats one (rows deleted, a table dropped,
// free pages at the end) compacts to about the size of its content, and
// every remaining row is in the copy.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "checker.h"
#include "compact_support.h"
#include "fixtures.h"
#include "index_page_writer.h"
#include "jet_test_support.h"

namespace morvane::jet::testing {
namespace {

namespace fs = std::filesystem;
using morvane::testing::ScratchDir;

constexpr std::uint8_t kDeletedFlag = 0x80;  // high byte of a row-table entry

// Deletes the rows of `table` whose `column` satisfies `doomed`, as Jet
// deletes them: each row's slot flagged deleted, the definition's row count
// lowered, and the row's entries removed from every index of the table.
// Requires: a database stored plainly (not encoded), rows not forwarded.
// Promises: the number of rows deleted.
std::size_t deleteRows(const fs::path& file, const std::string& table, const std::string& column,
                       const std::function<bool(const Value&)>& doomed) {
  std::map<PageNumber, Bytes> pages;
  std::uint32_t pageSize = 0;
  std::set<RowPointer> rows;
  {
    auto database = Database::open(file);
    const Format& format = database->format();
    pageSize = format.pageSize;
    auto page = [&](PageNumber number) -> Bytes& {
      auto found = pages.find(number);
      if (found == pages.end()) found = pages.emplace(number, *database->file().page(number)).first;
      return found->second;
    };
    const TableDefinition& definition = database->definition(*database->catalog().findTable(table));
    std::size_t columnIndex = 0;
    while (definition.columns().at(columnIndex).name != column) ++columnIndex;
    auto cursor = database->rows(definition);
    while (cursor->next())
      if (doomed(cursor->values()[columnIndex])) rows.insert(cursor->position());

    for (RowPointer row : rows) page(row.page)[format.dataPageRowTableOffset + 2 * row.row + 1] |= kDeletedFlag;
    Bytes& first = page(definition.page());
    const std::uint32_t count = readU32(first, format.tdefRowCountOffset, "row count") - rows.size();
    for (int i = 0; i < 4; ++i) first[format.tdefRowCountOffset + i] = static_cast<std::uint8_t>(count >> (8 * i));

    auto isDoomed = [&](const IndexPageEntry& entry) {
      const std::size_t at = entry.bytes.size() - 4;
      return rows.contains(RowPointer{readU24BigEndian(entry.bytes, at, "row page"), entry.bytes[at + 3]});
    };
    for (const RealIndex& index : definition.realIndexes()) {
      std::set<PageNumber> leaves;
      const IndexTree tree = IndexTree::read(database->file(), format, index.rootPage);
      for (const IndexEntry& entry : tree.entries())
        if (rows.contains(entry.row)) leaves.insert(entry.leafPage);
      for (PageNumber leaf : leaves) {
        std::vector<IndexPageEntry> entries = readIndexPage(format, page(leaf));
        std::erase_if(entries, isDoomed);
        writeIndexPageEntries(format, page(leaf), entries);
      }
    }
  }
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  for (const auto& [number, bytes] : pages) {
    out.seekp(static_cast<std::streamoff>(number) * pageSize);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  return rows.size();
}

TEST(BloatedDatabase, CompactsToTheSizeOfItsContent) {
  MORVANE_REQUIRE_FIXTURES();
  const fs::path fixture = morvane::testing::fixturesDir() / "jet4" / "jk-testIndexPropertiesV2000.mdb";
  const std::string shrunk = "TableIgnoreNulls2";
  const std::string dropped = "TableUnique1_temp";
  ScratchDir scratch;
  const fs::path bloated = scratch.copyIn(fixture, "bloated.mdb");
  compact(fixture, scratch.path() / "plain.mdb");

  auto original = Database::open(fixture);
  ASSERT_EQ(original->header().encodingKey(), 0u);
  const std::uint32_t pageSize = original->format().pageSize;
  const std::int64_t droppedId = original->catalog().findTable(dropped)->id;
  // Every third row goes, from the second on.
  auto isDoomed = [](std::size_t row) { return row % 3 == 1; };
  std::vector<std::vector<std::string>> kept;
  const auto originalRows = renderedRows(*original, shrunk);
  for (std::size_t i = 0; i < originalRows.size(); ++i)
    if (!isDoomed(i)) kept.push_back(originalRows[i]);
  const TableDefinition& shrunkDefinition = original->definition(*original->catalog().findTable(shrunk));
  ASSERT_FALSE(shrunkDefinition.realIndexes().empty()) << "the deletes must have index entries to remove";
  const std::string anyColumn = shrunkDefinition.columns().front().name;

  std::size_t row = 0;
  EXPECT_EQ(deleteRows(bloated, shrunk, anyColumn, [&](const Value&) { return isDoomed(row++); }),
            originalRows.size() - kept.size());
  EXPECT_EQ(deleteRows(bloated, "MSysObjects", "Name",
                       [&](const Value& name) { return std::get<std::string>(name) == dropped; }),
            1u);
  EXPECT_GT(deleteRows(bloated, "MSysACEs", "ObjectId",
                       [&](const Value& id) { return std::get<std::int64_t>(id) == droppedId; }),
            0u);
  {
    std::ofstream out(bloated, std::ios::binary | std::ios::app);
    const Bytes freePage(pageSize, 0);
    for (int i = 0; i < 40; ++i) out.write(reinterpret_cast<const char*>(freePage.data()), pageSize);
  }
  {
    auto database = Database::open(bloated);
    ASSERT_TRUE(checkDatabase(*database).empty()) << checkDatabase(*database).front().text();
  }

  const fs::path copy = scratch.path() / "copy.mdb";
  ASSERT_NO_THROW(compact(bloated, copy));
  const std::size_t tables = original->tables(true).size();
  EXPECT_LE(fs::file_size(copy), fs::file_size(scratch.path() / "plain.mdb") + tables * pageSize);

  auto compacted = Database::open(copy);
  EXPECT_TRUE(checkDatabase(*compacted).empty());
  EXPECT_EQ(compacted->catalog().findTable(dropped), nullptr);
  auto bloatedDatabase = Database::open(bloated);
  for (const CatalogEntry* table : bloatedDatabase->tables(false))
    EXPECT_EQ(renderedRows(*compacted, table->name), renderedRows(*bloatedDatabase, table->name)) << table->name;
  EXPECT_EQ(renderedRows(*compacted, shrunk), kept);
}

}  // namespace
}  // namespace morvane::jet::testing
