// A compaction tells its caller how far it is: pages done of the total, as
// its passes read the database and its copy. The figures only grow and end
// at the total; telling them changes nothing of the copy.

#include <gtest/gtest.h>

#include <thread>

#include "compact/compaction_progress.h"
#include "compact_support.h"
#include "damage.h"
#include "fixtures.h"
#include "jet/database.h"
#include "jet/jet_engine.h"
#include "storage/page_file.h"
#include "test_files.h"

namespace morvane::jet::testing {
namespace {

namespace fs = std::filesystem;
using morvane::testing::ScratchDir;

struct Told {
  std::uint64_t done;
  std::uint64_t total;
};

// Compacts `source` into `destination`, keeping every figure told.
std::vector<Told> compactTelling(const fs::path& source, const fs::path& destination) {
  std::vector<Told> told;
  CompactDatabase(connection(source), connection(destination),
                  [&](std::uint64_t done, std::uint64_t total) { told.push_back({done, total}); });
  return told;
}

// The figures of one compaction: pages done never go back nor past the
// total, the total grows at most `growths` times, and the last figure is
// the whole total.
void expectProgress(const std::vector<Told>& told, int growths) {
  ASSERT_GE(told.size(), 4u) << "fewer figures than passes";
  int grown = 0;
  for (std::size_t i = 0; i < told.size(); ++i) {
    SCOPED_TRACE("figure " + std::to_string(i));
    EXPECT_GT(told[i].total, 0u);
    EXPECT_LE(told[i].done, told[i].total);
    if (i == 0) continue;
    EXPECT_GE(told[i].done, told[i - 1].done);
    EXPECT_GE(told[i].total, told[i - 1].total);
    grown += told[i].total != told[i - 1].total ? 1 : 0;
  }
  EXPECT_LE(grown, growths);
  EXPECT_EQ(told.back().done, told.back().total);
}

TEST(CompactionProgress, GrowsToTheTotalAndLeavesTheCopyAsItWas) {
  MORVANE_REQUIRE_FIXTURES();
  for (const char* fixture : {"jet3/jk-testIndexCodesV1997.mdb", "jet4/jk-testV2003.mdb", "ace/jk-testV2010.accdb"}) {
    SCOPED_TRACE(fixture);
    ScratchDir scratch;
    const fs::path source = morvane::testing::fixturesDir() / fixture;
    const std::vector<Told> told = compactTelling(source, scratch.path() / "told.mdb");
    expectProgress(told, 0);
    // Three passes (the source's check; the plan and the writing; the copy's
    // check and comparison), each of about the source's pages: the figures
    // in between show a pass's own pages, not only whole passes.
    const std::uint64_t pages = fs::file_size(source) / (std::string(fixture).starts_with("jet3") ? 2048 : 4096);
    EXPECT_EQ(told.back().total, 3 * pages);
    EXPECT_TRUE(std::any_of(told.begin(), told.end(), [&](const Told& t) { return t.done % pages != 0; }));
    compact(source, scratch.path() / "untold.mdb");
    EXPECT_EQ(fileBytes(scratch.path() / "told.mdb"), fileBytes(scratch.path() / "untold.mdb"));
  }
}

// Pages another opening of the file reads on a thread of its own count
// toward the pass while it is watched, and are told as the pass's own file
// is read, even read again; what it reads after its watch ended does not
// count.
TEST(CompactionProgress, AnOpeningReadBesideCountsWhileWatched) {
  MORVANE_REQUIRE_FIXTURES();
  const fs::path path = morvane::testing::fixturesDir() / "jet4" / "jk-testV2003.mdb";
  auto own = Database::open(path);
  auto beside = Database::open(path);
  const std::uint32_t pages = own->pageCount();
  std::vector<std::uint64_t> told;
  CompactionProgress progress([&](std::uint64_t done, std::uint64_t) { told.push_back(done); });
  progress.expect(1, pages);
  {
    CompactionProgress::Pass pass(progress, own->file(), pages);
    own->file().page(1);
    const std::uint64_t before = told.back();
    std::thread reading([&] {
      auto watching = pass.watchBeside(beside->file());
      for (PageNumber page = 0; page < pages / 2; ++page) beside->file().page(page);
    });
    reading.join();
    for (PageNumber page = pages / 2; page < pages; ++page) beside->file().page(page);  // unwatched
    EXPECT_EQ(told.back(), before) << "told before the pass's own file was read";
    for (int i = 0; i < 4096; ++i) own->file().page(1);  // nothing new
    EXPECT_EQ(told.back(), before + pages / 2) << "the pages read beside, each once";
  }
  EXPECT_EQ(told.back(), pages) << "a pass ended counts whole";
}

// A source found damaged takes the repair's passes too: the total grows
// as each is known (the salvage, the repaired copy's writing, the second
// compaction), and the figures still end at it.
TEST(CompactionProgress, ARepairAddsItsPassesToTheTotal) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  const fs::path source = scratch.copyIn(morvane::testing::fixturesDir() / "jet4" / "jk-testV2003.mdb");
  morvane::testing::damageDatabase(source, morvane::testing::DamageKind::ZeroDataPage);
  const std::vector<Told> told = compactTelling(source, scratch.path() / "copy.mdb");
  expectProgress(told, 3);
  EXPECT_GT(told.back().total, told.front().total);
}

}  // namespace
}  // namespace morvane::jet::testing
