// The benchmark's generator (bench/generate): a small generated database is
// sound by our checker, holds the rows it says, reads the same through
// mdbtools and mdb-reader, carries the long values and the bloat it is meant
// to, and compacts to a smaller copy keeping every live row; the same seed
// gives the same file; bad requests leave nothing behind.

#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

#include "jet/checker.h"
#include "compact_support.h"
#include "database_generator.h"
#include "fixtures.h"
#include "jet_test_support.h"
#include "storage/long_value.h"
#include "jet/row_cursor.h"
#include "test_files.h"
#include "storage/row_reader.h"
#include "storage/usage_map.h"

namespace morvane::jet::testing {
namespace {

namespace fs = std::filesystem;
using morvane::bench::GeneratorOptions;
using morvane::bench::generateDatabase;
using morvane::testing::ScratchDir;

GeneratorOptions smallDatabase(const fs::path& destination) {
  GeneratorOptions options;
  options.fixture = morvane::testing::fixturesDir() / "jet4" / "jk-test2V2003.mdb";
  options.table = "MSP_PROJECTS";
  options.destination = destination;
  options.targetBytes = 3u << 20;
  options.seed = 7;
  options.deletedShare = 0.25;
  options.droppedShare = 0.1;
  return options;
}

// How many of the table's live rows keep a long value of each kind.
std::map<LongValueKind, std::size_t> longValueKinds(Database& database, const TableDefinition& definition) {
  std::map<LongValueKind, std::size_t> kinds;
  auto cursor = database.rows(definition);
  while (cursor->next()) {
    const std::vector<RowField> fields = cursor->fields();
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (definition.columns()[i].isLongValue() && !fields[i].isNull && !fields[i].bytes.empty())
        ++kinds[readLongValueField(fields[i].bytes).kind];
  }
  return kinds;
}

// Deleted rows on the table's data pages.
std::size_t deletedRows(Database& database, const TableDefinition& definition) {
  std::size_t deleted = 0;
  auto cursor = database.rows(definition);
  for (PageNumber number : cursor->ownedPages().pages()) {
    const DataPage page(database.format(), database.file().page(number));
    if (!page.isDataPage() || page.owner() != definition.page()) continue;
    for (unsigned row = 0; row < page.rowCount(); ++row) deleted += page.slot(row).deleted ? 1 : 0;
  }
  return deleted;
}

// The shapes of table the benchmark grows: the fixture's wide table as it
// is, the same with long values chained over many pages, and a narrow table
// of four numbers and a short text under four indexes.
struct Shape {
  const char* name;
  const char* fixture;  // under the fixtures directory
  const char* table;
  morvane::bench::LongValueSizes longValues;
  std::uint64_t targetBytes;
  // How far the file may miss the target: the generator counts each index
  // entry whole, where a tree shares keys' first bytes.
  double sizeTolerance;
  std::vector<LongValueKind> kindsHeld;  // long values the table must hold
};

void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

class GeneratedDatabase : public ::testing::TestWithParam<Shape> {};

TEST_P(GeneratedDatabase, IsSoundHoldsWhatItSaysAndCompactsKeepingEveryRow) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  const Shape& shape = GetParam();
  GeneratorOptions options = smallDatabase(scratch.path() / "generated.mdb");
  options.fixture = morvane::testing::fixturesDir() / shape.fixture;
  options.table = shape.table;
  options.longValues = shape.longValues;
  options.targetBytes = shape.targetBytes;
  const auto made = generateDatabase(options);
  EXPECT_NEAR(static_cast<double>(made.bytes), static_cast<double>(options.targetBytes),
              shape.sizeTolerance * options.targetBytes);
  EXPECT_EQ(made.bytes, fs::file_size(options.destination));

  auto database = Database::open(options.destination);
  const std::vector<Fault> faults = checkDatabase(*database);
  EXPECT_TRUE(faults.empty()) << faults.front().text();
  const TableDefinition& definition = database->definition(*database->catalog().findTable(shape.table));
  const std::vector<std::vector<std::string>> rows = renderedRows(*database, shape.table);
  EXPECT_EQ(rows.size(), made.liveRows);
  EXPECT_EQ(definition.rowCount(), made.liveRows);
  EXPECT_EQ(deletedRows(*database, definition), made.deletedRows);
  // Of the rows the generator added, not of those the fixture had.
  const std::uint64_t fixtureRows = [&] {
    auto fixture = Database::open(options.fixture);
    return fixture->definition(*fixture->catalog().findTable(shape.table)).rowCount();
  }();
  const double deletedShare = static_cast<double>(made.deletedRows) /
                              static_cast<double>(made.deletedRows + made.liveRows - fixtureRows);
  EXPECT_NEAR(deletedShare, options.deletedShare, 0.05);

  const auto kinds = longValueKinds(*database, definition);
  for (LongValueKind kind : shape.kindsHeld)
    EXPECT_GT(kinds.count(kind) ? kinds.at(kind) : 0, 0u) << "no long value of kind " << static_cast<int>(kind);
  if (shape.longValues == morvane::bench::LongValueSizes::Large) {
    // Nearly all of the file in chains: few rows for its size.
    EXPECT_GT(kinds.count(LongValueKind::Chained) ? kinds.at(LongValueKind::Chained) : 0, made.liveRows / 2);
    EXPECT_LT(made.liveRows * 40000, made.bytes);
    // An OLE value read in parts, as a dump of a large one is, is the
    // value read whole, and so is a memo's text; the row's other values are
    // as values() gives them.
    const std::uint32_t streamedFrom = 64 * 1024;
    std::size_t streamedValues = 0, streamedTexts = 0;
    std::vector<Value> whole, values;
    std::vector<std::size_t> streamed;
    for (auto rows = database->rows(definition); rows->next();) {
      rows->values(whole);
      rows->values(values, streamedFrom, streamed);
      ASSERT_EQ(values.size(), whole.size());
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (std::find(streamed.begin(), streamed.end(), i) == streamed.end()) {
          EXPECT_EQ(values[i], whole[i]) << "column " << i;
          continue;
        }
        if (definition.columns()[i].type() == ColumnType::Memo) {
          std::string joined;
          rows->memoTextParts(i, [&](std::string_view part) { joined += part; });
          ASSERT_TRUE(std::holds_alternative<std::string>(whole[i]));
          EXPECT_EQ(joined, std::get<std::string>(whole[i])) << "column " << i;
          ++streamedTexts;
          continue;
        }
        Bytes joined;
        rows->longValueParts(i, [&](ByteView part) { joined.insert(joined.end(), part.begin(), part.end()); });
        ASSERT_TRUE(std::holds_alternative<Bytes>(whole[i]));
        EXPECT_GE(joined.size(), streamedFrom);
        EXPECT_EQ(joined, std::get<Bytes>(whole[i])) << "column " << i;
        ++streamedValues;
      }
    }
    EXPECT_GT(streamedValues, 0u);
    EXPECT_GT(streamedTexts, 0u);
  }

  // The dropped table had rows, and nothing names it any more.
  EXPECT_GT(made.droppedRows, 0u);
  EXPECT_EQ(database->catalog().findTable(made.droppedTable), nullptr);

  const auto [status, output] = compareReaders(options.destination);
  EXPECT_EQ(status, 0) << output;

  const fs::path copy = scratch.path() / "copy.mdb";
  ASSERT_NO_THROW(compact(options.destination, copy));
  EXPECT_LT(fs::file_size(copy), fs::file_size(options.destination) * 9 / 10);
  auto compacted = Database::open(copy);
  EXPECT_TRUE(checkDatabase(*compacted).empty());
  EXPECT_EQ(renderedRows(*compacted, shape.table), rows);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, GeneratedDatabase,
    ::testing::Values(
        Shape{"WideTable", "jet4/jk-test2V2003.mdb", "MSP_PROJECTS", morvane::bench::LongValueSizes::Typical,
              3u << 20, 0.15, {LongValueKind::Inline, LongValueKind::SingleRow, LongValueKind::Chained}},
        Shape{"LargeLongValues", "jet4/jk-test2V2003.mdb", "MSP_PROJECTS", morvane::bench::LongValueSizes::Large,
              6u << 20, 0.15, {LongValueKind::SingleRow, LongValueKind::Chained}},
        Shape{"NarrowRows", "jet4/jk-indexTestV2003.mdb", "Table1", morvane::bench::LongValueSizes::Typical,
              3u << 20, 0.15, {}}),
    [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

TEST(GeneratedDatabase, SameSeedSameFile) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  GeneratorOptions options = smallDatabase(scratch.path() / "first.mdb");
  options.targetBytes = 1u << 20;
  generateDatabase(options);
  options.destination = scratch.path() / "second.mdb";
  generateDatabase(options);
  EXPECT_TRUE(fileBytes(scratch.path() / "first.mdb") == fileBytes(scratch.path() / "second.mdb"));
  options.destination = scratch.path() / "other seed.mdb";
  options.seed = 8;
  generateDatabase(options);
  EXPECT_FALSE(fileBytes(scratch.path() / "first.mdb") == fileBytes(options.destination));
}

// Requests the generator refuses: an error, and no destination file.
struct RefusedCase {
  const char* name;
  std::function<void(GeneratorOptions&)> change;
};

void PrintTo(const RefusedCase& refused, std::ostream* out) { *out << refused.name; }

class GeneratorRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(GeneratorRefuses, WithNothingWritten) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  GeneratorOptions options = smallDatabase(scratch.path() / "refused.mdb");
  GetParam().change(options);
  EXPECT_THROW(generateDatabase(options), Error);
  EXPECT_FALSE(fs::exists(scratch.path() / "refused.mdb"));
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 0)
      << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Generator, GeneratorRefuses,
    ::testing::Values(
        RefusedCase{"Jet3Fixture",
                    [](GeneratorOptions& o) { o.fixture = morvane::testing::fixturesDir() / "jet3" / "jk-testV1997.mdb"; }},
        RefusedCase{"NoSuchTable", [](GeneratorOptions& o) { o.table = "NoSuchTable"; }},
        RefusedCase{"TwoGigabytes", [](GeneratorOptions& o) { o.targetBytes = std::uint64_t{2} << 30; }},
        RefusedCase{"AllDeleted", [](GeneratorOptions& o) { o.deletedShare = 1.0; }}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// dump writes a large OLE value out as it reads it, but reads it through
// first: a row whose value's chain is cut is not begun, and the output ends
// after the rows before it, each whole, as the sound database prints them.
TEST(GeneratedDatabase, DumpEndsBeforeARowWhoseLargeOleValueIsCut) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  GeneratorOptions options = smallDatabase(scratch.path() / "sound.mdb");
  options.longValues = morvane::bench::LongValueSizes::Large;
  options.targetBytes = 4u << 20;
  generateDatabase(options);

  // The page of the second row of the first OLE value over 64 KB.
  const PageNumber cut = [&] {
    auto database = Database::open(options.destination);
    const TableDefinition& definition = database->definition(*database->catalog().findTable(options.table));
    LongValueReader longValues(database->file(), database->format());
    for (auto rows = database->rows(definition); rows->next();) {
      const std::vector<RowField> fields = rows->fields();
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (definition.columns()[i].type() != ColumnType::Ole || !fields[i].present || fields[i].isNull) continue;
        std::vector<RowPointer> chain;
        const Bytes value = longValues.read(fields[i].bytes, [&chain](RowPointer row) { chain.push_back(row); });
        if (value.size() > 64 * 1024 && chain.size() > 2) return chain[1].page;
      }
    }
    return PageNumber{0};
  }();
  ASSERT_NE(cut, 0u) << "no OLE value over 64 KB";
  const fs::path damaged = scratch.path() / "damaged.mdb";
  fs::copy_file(options.destination, damaged);
  {
    std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(cut) * 4096);
    const std::string zeros(4096, '\0');
    file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }

  for (const std::string format : {"csv", "json"}) {
    SCOPED_TRACE(format);
    auto dump = [&](const fs::path& database) {
      const fs::path out = scratch.path() / ("out." + format);
      // What it prints goes to the file; what it says, to the pipe.
      const auto [status, errors] =
          runCommand("( " + shellQuoted(MORVANE_CLI) + " dump " + shellQuoted(database.string()) +
                     " --system --format " + format + " > " + shellQuoted(out.string()) + " )");
      return std::make_tuple(status, errors, morvane::testing::fileContents(out));
    };
    const auto [soundStatus, soundErrors, whole] = dump(options.destination);
    ASSERT_EQ(soundStatus, 0) << soundErrors;
    const auto [status, errors, printed] = dump(damaged);
    EXPECT_NE(status, 0);
    EXPECT_NE(errors.find("damaged.mdb"), std::string::npos) << errors;
    ASSERT_LT(printed.size(), whole.size());
    EXPECT_EQ(printed, whole.substr(0, printed.size())) << "not the rows the sound database begins with";
    // The last row printed is whole: the cut one was not begun.
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed.back(), format == "csv" ? '\n' : ']')
        << printed.substr(printed.size() - std::min<std::size_t>(80, printed.size()));
  }
}

TEST(GeneratedDatabase, NeverReplacesAnExistingFile) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  const GeneratorOptions options = smallDatabase(scratch.path() / "there.mdb");
  morvane::testing::writeFile(options.destination, "mine");
  EXPECT_THROW(generateDatabase(options), std::exception);
  EXPECT_EQ(morvane::testing::fileContents(options.destination), "mine");
}

}  // namespace
}  // namespace morvane::jet::testing
