// Rows appended to a table of an Access-made database: read back as they
// were given, long values of every kind included; deleted ones not read but
// left on their pages; the table's indexes, maps and row count as the
// checker wants them; a key twice in a unique index refused.

#include "edit/table_appender.h"

#include <gtest/gtest.h>

#include "jet/checker.h"
#include "cli_process.h"
#include "fixtures.h"
#include "jet_test_support.h"
#include "storage/long_value.h"
#include "jet/row_cursor.h"
#include "edit/table_creator.h"
#include "storage/usage_map.h"

namespace morvane::jet {
namespace {

namespace fs = std::filesystem;
using morvane::testing::ScratchDir;

constexpr const char* kTable = "MSP_PROJECTS";

std::size_t columnNamed(const TableDefinition& definition, const std::string& name) {
  std::size_t i = 0;
  while (definition.columns().at(i).name != name) ++i;
  return i;
}

std::vector<std::vector<Value>> rowValues(Database& database, const TableDefinition& definition) {
  std::vector<std::vector<Value>> rows;
  auto cursor = database.rows(definition);
  while (cursor->next()) rows.push_back(cursor->values());
  return rows;
}

// Appends `live` and `deleted` rows to the table of a copy of
// jk-test2V2003.mdb at `path`, written back in place.
void appendTo(const fs::path& path, const std::vector<std::vector<Value>>& live,
              const std::vector<std::vector<Value>>& deleted) {
  auto database = Database::open(path);
  const TableDefinition& definition = database->definition(*database->catalog().findTable(kTable));
  std::map<PageNumber, Bytes> newPages;
  TableAppender appender(*database, definition, database->file().pageCount(),
                         [&](PageNumber number, Bytes page) { newPages[number] = std::move(page); });
  for (const auto& values : live) appender.append(values);
  for (const auto& values : deleted) appender.appendDeleted(values);
  PagePatch patch(database->file(), database->format());
  appender.finish(patch);
  EXPECT_EQ(appender.endPage(), newPages.rbegin()->first + 1) << "pages are numbered on without gaps";
  EXPECT_EQ(appender.liveRowsAppended(), live.size());
  newPages.insert(patch.pages().begin(), patch.pages().end());
  writePages(path, database->format(), database->file().codec().get(), newPages);
  // Page 1 told of the new pages, as the appender leaves to its caller.
  auto grown = Database::open(path);
  PagePatch globalMap(grown->file(), grown->format());
  markPagesInUse(*grown, database->file().pageCount(), grown->file().pageCount(),
                 [](PageNumber, Bytes) { FAIL() << "page 1's map grew a bitmap page"; }, globalMap);
  writePages(path, grown->format(), grown->file().codec().get(), globalMap.pages());
}

class TableAppenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MORVANE_REQUIRE_FIXTURES();
    path_ = scratch_.copyIn(morvane::testing::fixturesDir() / "jet4" / "jk-test2V2003.mdb");
    auto database = Database::open(path_);
    const TableDefinition& definition = database->definition(*database->catalog().findTable(kTable));
    original_ = rowValues(*database, definition);
    ASSERT_EQ(original_.size(), 1u);
    id_ = columnNamed(definition, "PROJ_ID");
    name_ = columnNamed(definition, "PROJ_NAME");
    memo_ = columnNamed(definition, "PROJ_PROP_AUTHOR");
  }

  // The fixture's row with a new key and `memo` in a memo column.
  std::vector<Value> rowWith(std::int64_t id, const Value& memo) const {
    std::vector<Value> values = original_.front();
    values[id_] = id;
    values[name_] = "project " + std::to_string(id);
    values[memo_] = memo;
    return values;
  }

  ScratchDir scratch_;
  fs::path path_;
  std::vector<std::vector<Value>> original_;
  std::size_t id_ = 0, name_ = 0, memo_ = 0;
};

TEST_F(TableAppenderTest, RowsReadBackAsGivenWithLongValuesOfEveryKind) {
  const std::vector<std::vector<Value>> live = {
      rowWith(9001, std::string(40, 'a')),    // in the row
      rowWith(9002, std::string(2000, 'b')),  // one long-value row
      rowWith(9003, std::string(9000, 'c')),  // chained over pages
      rowWith(9004, Value{}),
  };
  appendTo(path_, live, {rowWith(9005, std::string(3000, 'd'))});

  auto database = Database::open(path_);
  const std::vector<Fault> faults = checkDatabase(*database);
  EXPECT_TRUE(faults.empty()) << faults.front().text();
  const TableDefinition& definition = database->definition(*database->catalog().findTable(kTable));
  EXPECT_EQ(definition.rowCount(), 1 + live.size());
  std::vector<std::vector<Value>> expected = original_;
  expected.insert(expected.end(), live.begin(), live.end());
  EXPECT_EQ(rowValues(*database, definition), expected);

  // Where the appended rows keep their memo values (the fixture's own row
  // comes first).
  std::vector<LongValueKind> kinds;
  auto cursor = database->rows(definition);
  for (bool first = true; cursor->next(); first = false)
    if (!first && !cursor->fields()[memo_].isNull)
      kinds.push_back(readLongValueField(cursor->fields()[memo_].bytes).kind);
  EXPECT_EQ(kinds, (std::vector<LongValueKind>{LongValueKind::Inline, LongValueKind::SingleRow,
                                               LongValueKind::Chained}));
}

// Memos too large to hold whole are dumped as they are read, each part of
// its text decoded and escaped on its own: the text printed is the whole
// value's, quoted and escaped as a short one is, in CSV and in JSON, with
// characters of two units and of two bytes where the chain's rows meet.
TEST_F(TableAppenderTest, LargeMemosDumpAsTheirWholeText) {
  auto textOf = [](std::size_t size, const std::string& piece) {
    std::string text;
    while (text.size() < size) text += piece;
    return text;
  };
  const std::vector<std::string> memos = {
      textOf(70000, "a, \"quoted\"\r\nline "),  // CSV must quote it
      textOf(90000, "M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x98\x80 \\ "),
      textOf(80000, "plain text "),
  };
  std::vector<std::vector<Value>> live;
  for (std::size_t i = 0; i < memos.size(); ++i) live.push_back(rowWith(9101 + static_cast<std::int64_t>(i), memos[i]));
  appendTo(path_, live, {});

  auto csvField = [](const std::string& text) {
    if (!text.empty() && text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string field = "\"";
    for (char c : text) field += c == '"' ? std::string("\"\"") : std::string(1, c);
    return field + "\"";
  };
  auto jsonString = [](const std::string& text) {
    std::string string = "\"";
    for (char c : text) {
      switch (c) {
        case '"': string += "\\\""; break;
        case '\\': string += "\\\\"; break;
        case '\r': string += "\\r"; break;
        case '\n': string += "\\n"; break;
        default: string += c;
      }
    }
    return string + "\"";
  };
  for (const std::string format : {"csv", "json"}) {
    SCOPED_TRACE(format);
    const morvane::testing::CliRun run =
        morvane::testing::runCli({"dump", path_.string(), "--table", kTable, "--format", format});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    for (const std::string& memo : memos) {
      // A field of its own: between separators, or a JSON string.
      const std::string printed = format == "csv" ? csvField(memo) : jsonString(memo);
      const std::size_t at = run.out.find(printed);
      ASSERT_NE(at, std::string::npos) << memo.substr(0, 40);
      const char before = run.out.at(at - 1), after = run.out.at(at + printed.size());
      if (format == "csv") {
        EXPECT_TRUE(before == ',' || before == '\n') << before;
        EXPECT_TRUE(after == ',' || after == '\n') << after;
      }
    }
  }
}

TEST_F(TableAppenderTest, DeletedRowsStayOnTheirPageFlaggedAndUnread) {
  appendTo(path_, {rowWith(9001, Value{})}, {rowWith(9002, std::string(500, 'x')), rowWith(9003, Value{})});
  auto database = Database::open(path_);
  EXPECT_TRUE(checkDatabase(*database).empty());
  const TableDefinition& definition = database->definition(*database->catalog().findTable(kTable));
  EXPECT_EQ(definition.rowCount(), 2u);
  ASSERT_EQ(rowValues(*database, definition).size(), 2u);

  // The last data page holds the three rows, the last two deleted.
  auto cursor = database->rows(definition);
  const PageNumber last = cursor->ownedPages().pages().list().back();
  const DataPage page(database->format(), database->file().page(last));
  ASSERT_EQ(page.rowCount(), 3u);
  EXPECT_FALSE(page.slot(0).deleted);
  EXPECT_TRUE(page.slot(1).deleted);
  EXPECT_TRUE(page.slot(2).deleted);
}

TEST_F(TableAppenderTest, AKeyTwiceInAUniqueIndexIsRefused) {
  auto database = Database::open(path_);
  const TableDefinition& definition = database->definition(*database->catalog().findTable(kTable));
  TableAppender appender(*database, definition, database->file().pageCount(), [](PageNumber, Bytes) {});
  appender.append(original_.front());
  PagePatch patch(database->file(), database->format());
  EXPECT_THROW(appender.finish(patch), Error);
}

}  // namespace
}  // namespace morvane::jet
