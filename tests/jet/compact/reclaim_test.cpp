// What a compaction reclaims inside the structures it rebuilds, measured on
// fixtures that carry it: forwarded rows packed back into place, index
// trees rebuilt with every leaf full, long values no row refers to gone.
// Every page of each copy belongs to some object.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "compact_support.h"
#include "fixtures.h"
#include "storage/index_tree.h"
#include "jet_test_support.h"
#include "jet/page_ownership.h"
#include "storage/long_value.h"
#include "storage/row_reader.h"

namespace morvane::jet::testing {
namespace {

namespace fs = std::filesystem;
using morvane::testing::ScratchDir;

// Asks the ownership map about each page number from 0 up to its page count, so the counts add up
// to that page count. A kind that owns no page gets no entry in the map; the test reads it with
// operator[], which then yields 0.
std::map<PageOwnership::Kind, std::size_t> pagesByKind(Database& database) {
  const PageOwnership ownership = PageOwnership::build(database);
  std::map<PageOwnership::Kind, std::size_t> count;
  for (PageNumber page = 0; page < ownership.pageCount(); ++page) ++count[ownership.owner(page).kind];
  return count;
}

// Row slots flagged as forwarded on the data pages of every table.
std::size_t forwardedRows(Database& database) {
  std::size_t count = 0;
  for (const CatalogEntry* table : database.tables(true)) {
    // Found by walking the rows, not by reading slot flags: a row counts when the place its bytes
    // are stored differs from the position the cursor lists it at.
    auto cursor = database.rows(database.definition(*table));
    while (cursor->next()) count += cursor->storedAt() != cursor->position() ? 1 : 0;
  }
  return count;
}

// Leaves of every index that could have taken the first entry of the leaf
// after them, with the prefix they would then share.
std::size_t leavesWithRoom(Database& database) {
  const Format& format = database.format();
  std::size_t count = 0;
  for (const CatalogEntry* table : database.tables(true)) {
    for (const RealIndex& index : database.definition(*table).realIndexes()) {
      const IndexTree tree = IndexTree::read(database.file(), format, index.rootPage);
      for (PageNumber leaf : tree.pages()) {
        // Held as a copy of its own, since the following leaf is fetched further down while this
        // one is still being compared.
        const Bytes page = *database.file().page(leaf);
        const PageNumber next = readU32(page, format.indexNextPageOffset, "next leaf");
        // The tree's pages include its nodes, so the type byte picks out the leaves. The last leaf
        // has no successor to take an entry from: of three leaves A, B and C, A is tried against
        // B's first entry, B against C's, and C is skipped.
        if (page[0] != static_cast<std::uint8_t>(PageType::IndexLeaf) || next == 0) continue;
        if (leafHadRoom(format, page, readIndexPage(format, *database.file().page(next)).front())) ++count;
      }
    }
  }
  return count;
}

// Rows on long-value pages, and those of them some live row's value is in.
struct LongValueRows {
  std::size_t stored = 0;
  std::size_t referenced = 0;
};
LongValueRows longValueRows(Database& database) {
  LongValueRows rows;
  const PageOwnership ownership = PageOwnership::build(database);
  for (PageNumber page = 0; page < ownership.pageCount(); ++page)
    if (ownership.owner(page).kind == PageOwnership::Kind::LongValues)
      rows.stored += DataPage(database.format(), database.file().page(page)).rowCount();
  std::set<RowPointer> referenced;
  LongValueReader reader(database.file(), database.format());
  for (const CatalogEntry* table : database.tables(true)) {
    const TableDefinition& definition = database.definition(*table);
    auto cursor = database.rows(definition);
    while (cursor->next()) {
      const std::vector<RowField> fields = cursor->fields();
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!definition.columns()[i].isLongValue() || !fields[i].present || fields[i].isNull) continue;
        reader.read(fields[i].bytes, [&referenced](RowPointer row) { referenced.insert(row); });
      }
    }
  }
  rows.referenced = referenced.size();
  return rows;
}

// Selects which measurement a case makes. The checks for unowned pages and for leaves with room
// run whatever the choice.
enum class Reclaimed { ForwardedRows, IndexPages, LongValues };

struct Case {
  const char* name;
  const char* fixture;
  Reclaimed what;
};

class Reclaiming : public ::testing::TestWithParam<Case> {};

TEST_P(Reclaiming, CopyDropsWhatNoRowNeeds) {
  MORVANE_REQUIRE_FIXTURES();
  const Case& c = GetParam();
  ScratchDir scratch;
  const fs::path source = scratch.copyIn(morvane::testing::fixturesDir() / c.fixture);
  const fs::path copy = scratch.path() / "copy.mdb";
  ASSERT_NO_THROW(compact(source, copy));
  auto before = Database::open(source);
  auto after = Database::open(copy);
  // Not const, because looking up a kind with operator[] may insert it.
  auto pagesBefore = pagesByKind(*before);
  auto pagesAfter = pagesByKind(*after);
  EXPECT_EQ(pagesAfter[PageOwnership::Kind::None], 0u) << "pages of the copy that no object owns";
  EXPECT_EQ(leavesWithRoom(*after), 0u);

  switch (c.what) {
    case Reclaimed::ForwardedRows:
      // Without this the zero expected of the copy would prove nothing, as a source with no
      // forwarded rows would pass too.
      ASSERT_GT(forwardedRows(*before), 0u) << "the fixture must have forwarded rows";
      EXPECT_EQ(forwardedRows(*after), 0u);
      EXPECT_LT(pagesAfter[PageOwnership::Kind::Data], pagesBefore[PageOwnership::Kind::Data]);
      break;
    case Reclaimed::IndexPages:
      // Access fills its trees well already; rebuilt, they take no more.
      EXPECT_LE(pagesAfter[PageOwnership::Kind::Index], pagesBefore[PageOwnership::Kind::Index]);
      break;
    case Reclaimed::LongValues: {
      const LongValueRows was = longValueRows(*before);
      const LongValueRows is = longValueRows(*after);
      ASSERT_GT(was.stored, was.referenced) << "the fixture must have long values no row refers to";
      EXPECT_EQ(is.stored, is.referenced);
      // Equality is allowed because dropping rows need not save a whole page, whereas the row
      // counts above must match exactly.
      EXPECT_LE(pagesAfter[PageOwnership::Kind::LongValues], pagesBefore[PageOwnership::Kind::LongValues]);
      break;
    }
  }
}

// Each case's name becomes the end of its test's name, so names must be unique and keep to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, Reclaiming,
    ::testing::Values(Case{"ForwardedRows2000", "jet4/jk-overflowTestV2000.mdb", Reclaimed::ForwardedRows},
                      Case{"ForwardedRows2003", "jet4/jk-overflowTestV2003.mdb", Reclaimed::ForwardedRows},
                      Case{"IndexOfTwoLeaves", "jet4/jk-compIndexTestV2000.mdb", Reclaimed::IndexPages},
                      Case{"IndexesWithNodes", "jet3/jk-testIndexCodesV1997.mdb", Reclaimed::IndexPages},
                      Case{"DeletedLongValues2000", "jet4/jk-delTestV2000.mdb", Reclaimed::LongValues},
                      Case{"DeletedLongValues97", "jet3/jk-testV1997.mdb", Reclaimed::LongValues},
                      Case{"OrphanedLongValues", "jet4/jk-testV2000.mdb", Reclaimed::LongValues}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvane::jet::testing
