// The table-definition builder against the definitions Access wrote: every
// table of every fixture is written again from what the reader made of it,
// and a new table's definition reads back as it was specified.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "fixtures.h"
#include "jet_test_support.h"
#include "storage/table_definition_builder.h"
#include "base/bytes.h"
#include "storage/header.h"
#include "storage/page_file.h"

namespace morvane::jet {
namespace {

using morvane::testing::ScratchDir;

TableLayout layoutOf(const Format& format, const TableDefinition& definition, const Bytes& stored) {
  TableLayout layout;
  layout.tableType = definition.tableType();
  layout.rowCount = definition.rowCount();
  layout.autoNumberSeed = definition.autoNumberSeed();
  layout.maxColumns = definition.maxColumns();
  layout.varColumns = definition.varColumns();
  // The reader gives columns by number; Access stores them in an order of
  // its own (by column id, mostly), which the layout keeps.
  const std::size_t columnsStart = format.tdefHeaderSize + definition.realIndexes().size() * format.realIndexStatsSize;
  for (std::size_t i = 0; i < definition.columns().size(); ++i) {
    const std::uint16_t number =
        readU16(stored, columnsStart + i * format.columnBlockSize + format.columnNumberOffset, "number");
    for (const Column& column : definition.columns())
      if (column.number == number) layout.columns.push_back(column);
  }
  layout.realIndexes = definition.realIndexes();
  layout.logicalIndexes = definition.logicalIndexes();
  layout.ownedMap = definition.ownedMap();
  layout.freeMap = definition.freeMap();
  layout.longValueMaps = definition.longValueMaps();
  return layout;
}

// The bytes of a stored definition that hold what the format leaves unknown
// and the engine does not keep: page links and free space, Jet 4's complex
// autonumber and the memory residue after it, each index's loose row-count
// statistics and residue, the order byte of an index's unused column slots,
// column bytes no reader gives a meaning, the collation variant of Jet 4
// text columns.
std::vector<bool> unmodelledBytes(const Format& format, const TableDefinition& definition, const Bytes& stored,
                                  std::size_t size) {
  std::vector<bool> skip(size, false);
  auto mark = [&](std::size_t from, std::size_t length) {
    for (std::size_t i = from; i < from + length && i < size; ++i) skip[i] = true;
  };
  const bool jet4 = format.textIsUnicode;
  mark(2, 6);
  if (jet4) mark(28, 12);
  const std::size_t statsStart = format.tdefHeaderSize;
  mark(statsStart, definition.realIndexes().size() * format.realIndexStatsSize);
  const std::size_t columnsStart = statsStart + definition.realIndexes().size() * format.realIndexStatsSize;
  for (std::size_t i = 0; i < definition.columns().size(); ++i) {
    const std::size_t at = columnsStart + i * format.columnBlockSize;
    if (!jet4) {
      mark(at + 7, 2);
    } else {
      const auto type = static_cast<ColumnType>(stored[at]);
      const bool text = type == ColumnType::Text || type == ColumnType::Memo;
      if (type != ColumnType::Complex) mark(at + format.columnMiscOffset + 2, text ? 1 : 2);
    }
  }
  for (const RealIndex& index : definition.realIndexes()) {
    for (std::size_t slot = index.columns.size(); slot < 10; ++slot)
      mark(index.definitionOffset + format.realIndexColumnsOffset + 3 * slot + 2, 1);
    if (jet4) mark(index.definitionOffset + 42, 4), mark(index.definitionOffset + 47, 5);
  }
  for (const LogicalIndex& index : definition.logicalIndexes())
    if (jet4) mark(index.definitionOffset + 24, 4);
  return skip;
}

TEST(TableDefinitionBuilder, WritesEveryFixtureDefinitionAgain) {
  MORVANE_REQUIRE_FIXTURES();
  for (const auto& path : testing::readableFixtures()) {
    auto database = testing::openFixture(path);
    const Format& format = database->format();
    TableDefinitionBuilder builder(format, database->header().codePage());
    for (const CatalogEntry* table : database->tables(true)) {
      SCOPED_TRACE(path.filename().string() + ": " + table->name);
      const TableDefinition& definition = database->definition(*table);
      const Bytes stored = definition.readStored(database->file());
      ASSERT_EQ(stored.size(), definition.storedSize());
      const Bytes built = builder.build(layoutOf(format, definition, stored));
      ASSERT_LE(built.size(), stored.size());
      const std::vector<bool> skip = unmodelledBytes(format, definition, stored, built.size());
      std::size_t differences = 0;
      std::size_t first = built.size();
      for (std::size_t i = 0; i < built.size(); ++i)
        if (!skip[i] && built[i] != stored[i]) {
          ++differences;
          first = std::min(first, i);
        }
      EXPECT_EQ(differences, 0u) << "first at offset " << first << ": built " << int(built[first]) << ", stored "
                                 << int(stored[first]);
      ASSERT_EQ(builder.pagesNeeded(built), definition.chain().size());
      // Each page's free space, as Jet 4 keeps it in its header.
      const std::vector<Bytes> pages = builder.paginate(built, definition.chain());
      for (std::size_t i = 0; format.textIsUnicode && i < pages.size(); ++i)
        EXPECT_EQ(readU16(pages[i], 2, "free space"), readU16(*database->file().page(definition.chain()[i]), 2, "free space"))
            << "page " << i << " of the chain";
    }
  }
}

// A table as a repaired copy records its losses in: a number, a memo, a
// binary and a text column.
std::vector<Column> errorTableColumns() {
  // Numbers, fixed offsets and variable slots are left at their defaults: newTableLayout() assigns
  // them, and also gives a Long its length of 4.
  auto column = [](const char* name, ColumnType type, std::uint16_t length = 0) {
    Column c;
    c.name = name;
    c.typeCode = static_cast<std::uint8_t>(type);
    c.length = length;
    c.sortOrder = 1033;
    return c;
  };
  return {column("ErrorCode", ColumnType::Long), column("ErrorDescription", ColumnType::Memo),
          column("ErrorRecid", ColumnType::Binary, 255), column("ErrorTable", ColumnType::Text, 510)};
}

// Writes the pages to a scratch file after an empty page 0, so the first one given is page 1,
// where the read starts. Pages must therefore have been paginated for the chain 1, 2, 3 and so on,
// and their names written in code page 1252.
TableDefinition readBack(const ScratchDir& scratch, const Format& format, const std::vector<Bytes>& pages) {
  const auto file = scratch.path() / "definition.pages";
  {
    // The stream lives in its own block so that it is flushed and closed before the file is opened
    // for reading.
    std::ofstream out(file, std::ios::binary);
    const Bytes empty(format.pageSize, 0);
    out.write(reinterpret_cast<const char*>(empty.data()), static_cast<std::streamsize>(empty.size()));
    for (const Bytes& page : pages)
      out.write(reinterpret_cast<const char*>(page.data()), static_cast<std::streamsize>(page.size()));
  }
  auto pageFile = PageFile::open(file);
  pageFile->configure(format.pageSize, nullptr);
  return TableDefinition::read(*pageFile, format, 1, 1252);
}

TEST(TableDefinitionBuilder, ANewTableReadsBackAsSpecified) {
  for (const Version version : {Version::Jet3, Version::Jet4, Version::Ace2010}) {
    const Format& format = formatOf(version);
    SCOPED_TRACE(format.name);
    TableLayout layout = newTableLayout(kSystemTableType, errorTableColumns());
    layout.rowCount = 7;
    // Page 40 is not among the pages written, so the map pointers are only checked as stored
    // values, not followed.
    layout.ownedMap = {40, 1};
    layout.freeMap = {40, 2};
    TableDefinitionBuilder builder(format, 1252);
    const Bytes joined = builder.build(layout);
    ScratchDir scratch;
    const TableDefinition read = readBack(scratch, format, builder.paginate(joined, {1}));

    EXPECT_EQ(read.tableType(), kSystemTableType);
    EXPECT_EQ(read.rowCount(), 7u);
    EXPECT_EQ(read.maxColumns(), 4);
    EXPECT_EQ(read.varColumns(), 3);
    EXPECT_EQ(read.ownedMap(), (RowPointer{40, 1}));
    EXPECT_EQ(read.freeMap(), (RowPointer{40, 2}));
    ASSERT_EQ(read.columns().size(), 4u);
    // Name, type, length and whether it is fixed. Three of the four are variable, hence the count
    // of 3 above.
    const std::vector<std::tuple<std::string, ColumnType, std::uint16_t, bool>> expected = {
        {"ErrorCode", ColumnType::Long, 4, true},
        {"ErrorDescription", ColumnType::Memo, 0, false},
        {"ErrorRecid", ColumnType::Binary, 255, false},
        {"ErrorTable", ColumnType::Text, 510, false}};
    // Counts variable columns only, so ErrorDescription, ErrorRecid and ErrorTable must take slots
    // 0, 1 and 2 although their numbers are 1, 2 and 3.
    std::uint16_t slot = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const Column& column = read.columns()[i];
      const auto& [name, type, length, fixed] = expected[i];
      EXPECT_EQ(column.name, name);
      EXPECT_EQ(column.type(), type);
      EXPECT_EQ(column.length, length);
      EXPECT_EQ(column.isFixedLength(), fixed);
      EXPECT_EQ(column.number, i);
      if (!fixed) {
        EXPECT_EQ(column.varIndex, slot++);
      }
    }
    EXPECT_EQ(read.columns()[0].fixedOffset, 0);
    EXPECT_EQ(read.columns()[3].sortOrder, 1033);
    EXPECT_TRUE(read.realIndexes().empty());
  }
}

// A definition that gives two columns one place in a row (damage can) is
// refused by the reader: rows written through it would not read back.
TEST(TableDefinitionBuilder, ADefinitionGivingTwoColumnsOnePlaceIsRefused) {
  struct Case {
    const char* name;
    std::function<void(std::vector<Column>&)> damage;  // columns: ErrorCode, ErrorDescription, ErrorRecid,
                                                       // ErrorTable, ErrorCount (fixed at 4)
    const char* message;
  };
  // A sound layout has ErrorCode in fixed bytes 0 to 3 and ErrorCount in 4 to 7. Moved to 2,
  // ErrorCount covers 2 to 5 and shares two bytes with ErrorCode. In the second case ErrorTable
  // leaves slot 2 for slot 0, which ErrorDescription holds.
  const Case cases[] = {
      {"fixed spans overlap", [](std::vector<Column>& c) { c[4].fixedOffset = 2; },
       "columns 'ErrorCode' and 'ErrorCount' share bytes of the fixed-length part"},
      {"one variable slot", [](std::vector<Column>& c) { c[3].varIndex = c[1].varIndex; },
       "columns 'ErrorDescription' and 'ErrorTable' share a slot of the variable-length table"},
      {"one number", [](std::vector<Column>& c) { c[2].number = c[1].number; },
       "share a column number"},
      {"past any row", [](std::vector<Column>& c) { c[4].fixedOffset = 65000; },
       "column 'ErrorCount' ends past the end of any row"},
      {"numbered past the count", [](std::vector<Column>& c) { c[3].number = 40000; },
       "column 'ErrorTable' is numbered 40000, past the table's 5 columns"},
  };
  for (const Version version : {Version::Jet3, Version::Jet4}) {
    const Format& format = formatOf(version);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(format.name) + ", " + c.name);
      std::vector<Column> columns = errorTableColumns();
      // A second Long, so that the table has two fixed columns whose spans can be made to overlap.
      columns.push_back(columns.front());
      columns.back().name = "ErrorCount";
      TableLayout layout = newTableLayout(kSystemTableType, columns);
      ASSERT_EQ(layout.columns[4].fixedOffset, 4);
      // Damage comes after newTableLayout(), which would otherwise assign the places afresh.
      c.damage(layout.columns);
      TableDefinitionBuilder builder(format, 1252);
      ScratchDir scratch;
      try {
        (void)readBack(scratch, format, builder.paginate(builder.build(layout), {1}));
        ADD_FAILURE() << "read";
      } catch (const Error& error) {
        // Matching the text shows that the intended check refused the definition; an error from
        // building it, or from another check, would not pass.
        EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
      }
    }
  }
}

// A definition longer than a page is spread over a chain that reads back
// joined, each page's free space as the last holds it.
TEST(TableDefinitionBuilder, ALongDefinitionSpansPages) {
  const Format& format = formatOf(Version::Jet4);
  std::vector<Column> columns;
  for (int i = 0; i < 200; ++i) {
    Column column;
    column.name = "A column with a long name, number " + std::to_string(i);
    column.typeCode = static_cast<std::uint8_t>(ColumnType::Long);
    columns.push_back(column);
  }
  const TableLayout layout = newTableLayout(kUserTableType, columns);
  TableDefinitionBuilder builder(format, 1252);
  const Bytes joined = builder.build(layout);
  const std::size_t pages = builder.pagesNeeded(joined);
  ASSERT_GE(pages, 2u);
  std::vector<PageNumber> chain;
  // Numbered from 1 to agree with where readBack() puts the pages.
  for (PageNumber page = 1; page <= pages; ++page) chain.push_back(page);
  // A chain one page short has to be refused, not filled with a truncated definition.
  EXPECT_THROW(builder.paginate(joined, {chain.begin(), chain.end() - 1}), Error);
  ScratchDir scratch;
  const TableDefinition read = readBack(scratch, format, builder.paginate(joined, chain));
  EXPECT_EQ(read.chain(), chain);
  ASSERT_EQ(read.columns().size(), 200u);
  EXPECT_EQ(read.columns()[199].name, columns[199].name);
  // The columns are all four-byte Longs laid end to end, so the last starts at 796.
  EXPECT_EQ(read.columns()[199].fixedOffset, 199 * 4);
}

// Jet 3 text is not Unicode, so names go through the code page, and 1252 has no Japanese
// characters. The error must come from build(), before any page is made.
TEST(TableDefinitionBuilder, RefusesANameTheCodePageCannotHold) {
  const Format& format = formatOf(Version::Jet3);
  Column column;
  column.name = "名前";
  column.typeCode = static_cast<std::uint8_t>(ColumnType::Long);
  TableDefinitionBuilder builder(format, 1252);
  EXPECT_THROW(builder.build(newTableLayout(kUserTableType, {column})), Error);
}

}  // namespace
}  // namespace morvane::jet
