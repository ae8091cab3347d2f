// The check a copy passes before it is published: a faithful copy passes it,
// and a copy changed in one place (a row's stored value, a long value's data,
// an index entry's key or row) is refused.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "compact_support.h"
#include "compact/compaction_plan.h"
#include "compact/copy_verifier.h"
#include "compact/page_rewriter.h"
#include "jet/database.h"
#include "database_generator.h"
#include "fixtures.h"
#include "storage/long_value.h"
#include "jet/row_cursor.h"
#include "storage/row_reader.h"

namespace morvane::jet::testing {
namespace {

namespace fs = std::filesystem;
using morvane::testing::ScratchDir;

constexpr const char* kTable = "MSP_PROJECTS";

using FieldFilter = std::function<bool(const Column&, const RowField&)>;

// The first live row's field of kTable that `wanted` accepts: its bytes and
// their offset in the file.
struct FoundField {
  Bytes bytes;
  std::uint64_t offset = 0;
};
FoundField findField(Database& database, const FieldFilter& wanted) {
  const TableDefinition& definition = database.definition(*database.catalog().findTable(kTable));
  auto rows = database.rows(definition);
  while (rows->next()) {
    const std::vector<RowField> fields = rows->fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!wanted(definition.columns()[i], fields[i])) continue;
      const DataPage page(database.format(), database.file().page(rows->storedAt().page));
      return {Bytes(fields[i].bytes.begin(), fields[i].bytes.end()),
              std::uint64_t{rows->storedAt().page} * database.format().pageSize + page.slot(rows->storedAt().row).start +
                  static_cast<std::uint64_t>(fields[i].bytes.data() - rows->bytes().data())};
    }
  }
  throw Error(ErrorKind::InvalidRequest, "no such field");
}

bool storedFixed(const Column& column, const RowField& field) {
  return column.isFixedLength() && column.type() == ColumnType::Double && !field.bytes.empty();
}
bool storedText(const Column& column, const RowField& field) {
  return column.type() == ColumnType::Text && field.bytes.size() > 2;
}
bool memoInOneRow(const Column& column, const RowField& field) {
  return column.isLongValue() && !field.bytes.empty() &&
         readLongValueField(field.bytes).kind == LongValueKind::SingleRow && readLongValueField(field.bytes).length > 0;
}

// The offset of the first byte of a long value stored in one row.
std::uint64_t longValueDataOffset(Database& database) {
  const RowPointer at = readLongValueField(findField(database, memoInOneRow).bytes).first;
  const DataPage page(database.format(), database.file().page(at.page));
  return std::uint64_t{at.page} * database.format().pageSize + page.slot(at.row).start;
}

// The offset of a byte of the last entry of index `index`'s first leaf:
// `fromEnd` bytes before the entry's end (1 is its row number, 5 the last
// key byte).
std::uint64_t leafEntryOffset(Database& database, std::size_t index, std::size_t fromEnd) {
  const TableDefinition& definition = database.definition(*database.catalog().findTable(kTable));
  const IndexTree tree = IndexTree::read(database.file(), database.format(), definition.realIndexes()[index].rootPage);
  const PageNumber leaf = tree.entries().front().leafPage;
  const PageRef page = database.file().page(leaf);
  const ByteView mask = subView(*page, database.format().indexEntryMaskOffset, database.format().indexEntryMaskSize,
                                "index entry bitmap");
  std::size_t end = 0;
  for (std::size_t bit = 0; bit < mask.size() * 8; ++bit)
    if (mask[bit / 8] & (1u << (bit % 8))) end = bit;
  return std::uint64_t{leaf} * database.format().pageSize + database.format().indexEntryMaskOffset +
         database.format().indexEntryMaskSize + end - fromEnd;
}

struct Tampering {
  const char* name;
  std::function<std::uint64_t(Database&)> offset;  // the byte of the copy to change
};

const Tampering kTamperings[] = {
    {"FixedColumn", [](Database& d) { return findField(d, storedFixed).offset + 3; }},
    {"TextColumn", [](Database& d) { return findField(d, storedText).offset + 1; }},
    {"LongValueFieldLength", [](Database& d) { return findField(d, memoInOneRow).offset; }},
    {"LongValueData", longValueDataOffset},
    {"IndexKey", [](Database& d) { return leafEntryOffset(d, 0, 5); }},
    {"IndexRow", [](Database& d) { return leafEntryOffset(d, 0, 1); }},
    {"SecondIndexKey", [](Database& d) { return leafEntryOffset(d, 1, 5); }},
};

void PrintTo(const Tampering& t, std::ostream* out) { *out << t.name; }

class CopyVerifier : public ::testing::TestWithParam<Tampering> {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new ScratchDir;
    morvane::bench::GeneratorOptions options;
    options.fixture = morvane::testing::fixturesDir() / "jet4" / "jk-test2V2003.mdb";
    options.table = kTable;
    options.destination = scratch_->path() / "source.mdb";
    options.targetBytes = 3u << 20;
    options.seed = 3;
    morvane::bench::generateDatabase(options);
    compact(source(), copy());
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  static fs::path source() { return scratch_->path() / "source.mdb"; }
  static fs::path copy() { return scratch_->path() / "copy.mdb"; }

  // Promises: what the verifier says of `copy` as the compaction of
  // source(), held to what the rewriter digests of the source as it
  // rebuilds a copy's rows and indexes (the pages it makes are let go).
  static void verify(const fs::path& copyPath) {
    auto database = Database::open(source());
    const CompactionPlan plan = CompactionPlan::build(*database);
    auto copied = Database::open(copyPath);
    jet::CopyVerifier verifier(*database, *copied, plan, copied->file().pageCount(), expectedCopy(*database, plan));
    verifier.verify(*copied);
  }

  static ScratchDir* scratch_;
};

ScratchDir* CopyVerifier::scratch_ = nullptr;

TEST_F(CopyVerifier, PassesTheCopyAsWritten) {
  MORVANE_REQUIRE_FIXTURES();
  EXPECT_NO_THROW(verify(copy()));
}

TEST_P(CopyVerifier, RefusesACopyChangedInOnePlace) {
  MORVANE_REQUIRE_FIXTURES();
  const fs::path changed = scratch_->copyIn(copy(), std::string(GetParam().name) + ".mdb");
  std::uint64_t offset = 0;
  {
    auto database = Database::open(changed);
    offset = GetParam().offset(*database);
  }
  Bytes bytes = fileBytes(changed);
  ASSERT_LT(offset, bytes.size());
  bytes[offset] ^= 0x01;
  {
    std::ofstream out(changed, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Refused either as a difference or as a copy it cannot read back.
  EXPECT_THROW(verify(changed), Error);
}

INSTANTIATE_TEST_SUITE_P(Jet, CopyVerifier, ::testing::ValuesIn(kTamperings),
                         [](const ::testing::TestParamInfo<Tampering>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvane::jet::testing
