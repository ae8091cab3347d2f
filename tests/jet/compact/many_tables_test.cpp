// A database of several tables, each large enough for its index trees to
// be built beside the writer and its rows read apart: the trees of the
// tables after the one being placed are built ahead of their turn, the
// openings beside are lent from one table's work to the next, and the copy
// is the bytes it is on one core, with every pass in turn.

#include <gtest/gtest.h>

#include "compact/page_rewriter.h"
#include "compact_support.h"
#include "fixtures.h"
#include "jet/database.h"
#include "jet/jet_engine.h"

namespace morvane::jet::testing {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kTables = 5;

TEST(ManyTables, CompactToTheSameBytesAsOnOneCore) {
  MORVANE_REQUIRE_FIXTURES();
  morvane::testing::ScratchDir scratch;
  const fs::path source = scratch.path() / "tables.mdb";
  generateNarrowTable(source, 12u << 20, kTables);
  {
    auto database = Database::open(source);
    unsigned large = 0;
    for (const CatalogEntry* table : database->tables(false))
      if (database->definition(*table).rowCount() >= PageRewriter::kRowsWorthTreesBeside) ++large;
    ASSERT_EQ(large, kTables) << "the tables are too small for their trees to be built beside";
  }
  const fs::path onEveryCore = scratch.path() / "every core.mdb";
  const fs::path onOneCore = scratch.path() / "one core.mdb";
  EXPECT_FALSE(compact(source, onEveryCore).repaired());
  {
    struct OneCore {
      OneCore() { shareCoresAmongCompactions(1u << 16); }
      ~OneCore() { shareCoresAmongCompactions(1); }
    } one;
    compact(source, onOneCore);
  }
  EXPECT_TRUE(fileBytes(onOneCore) == fileBytes(onEveryCore));
}

}  // namespace
}  // namespace morvane::jet::testing
