// What morvane-cli run makes of each found file, in the states a file can be
// in when its turn comes some time after the search.

#include "found_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "fixtures.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using morvane::cli::CompactFoundFile;
using morvane::cli::EstimateFoundFile;
using morvane::cli::FileOutcome;
using morvane::cli::FileResult;
using morvane::testing::fileContents;
using morvane::testing::fixturesDir;
using morvane::testing::ScratchDir;

// One state of a found file, as a recipe: the file is not made until the test calls make, after
// the fixture check and in a directory of its own.
struct Case {
  const char* what;
  std::function<fs::path(const ScratchDir&)> make;
  FileOutcome outcome;
  const char* reason;  // the reason given, or how it begins; "" when compacted
};

std::vector<Case> Cases() {
  return {
      {"gone since the search", [](const ScratchDir& dir) { return dir.path() / "gone.mdb"; },
       FileOutcome::kSkipped, "no longer there"},
      {"a directory now", [](const ScratchDir& dir) {
         fs::create_directory(dir.path() / "now-a-dir.mdb");
         return dir.path() / "now-a-dir.mdb";
       },
       FileOutcome::kSkipped, "no longer a regular file"},
      {"its directory now a file", [](const ScratchDir& dir) {
         // The lookup fails here because a parent is a plain file (ENOTDIR, not ENOENT), and the
         // reason must still be the same as for a missing file.
         std::ofstream(dir.path() / "was-a-dir") << "x";
         return dir.path() / "was-a-dir" / "a.mdb";
       },
       FileOutcome::kSkipped, "no longer there"},
      {"not a database", [](const ScratchDir& dir) {
         std::ofstream(dir.path() / "list.mdb") << "eggs, milk, bread\n";
         return dir.path() / "list.mdb";
       },
       FileOutcome::kFailed, "Unrecognized database format"},
      {"a database", [](const ScratchDir& dir) { return dir.copyIn(fixturesDir() / "jet4" / "jk-testV2000.mdb"); },
       FileOutcome::kCompacted, ""},
  };
}

class FoundFile : public ::testing::TestWithParam<bool> {};

TEST_P(FoundFile, EachStateComesToItsOutcome) {
  MORVANE_REQUIRE_FIXTURES();
  const bool dryRun = GetParam();
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    // Each state gets a new scratch directory, so that no file of an earlier case can affect a
    // later one.
    ScratchDir dir;
    const fs::path path = c.make(dir);
    // Read before the call, since a real compaction rewrites the file. A missing path, or one
    // below a plain file, counts as not regular here and throws nothing.
    const std::string before = fs::is_regular_file(path) ? fileContents(path) : "";
    const FileResult result = dryRun ? EstimateFoundFile(path.string()) : CompactFoundFile(path.string());
    EXPECT_EQ(result.path, path.string());
    EXPECT_EQ(result.outcome, c.outcome);
    // The search may match at position 0 only, so the reason must begin with the text and may go
    // on after it.
    EXPECT_EQ(result.reason.rfind(c.reason, 0), 0u) << result.reason;
    switch (c.outcome) {
      case FileOutcome::kSkipped:
        EXPECT_EQ(result.sizeBefore, 0u);
        break;
      case FileOutcome::kFailed:
        // Nothing was written, so both sizes are the old one: 18 bytes for the shopping list.
        EXPECT_EQ(result.sizeBefore, before.size());
        EXPECT_EQ(result.sizeAfter, before.size());
        EXPECT_EQ(fileContents(path), before);
        break;
      case FileOutcome::kRepaired:
        ADD_FAILURE() << "none of these files is damaged";
        break;
      case FileOutcome::kCompacted:
        EXPECT_EQ(result.sizeBefore, before.size());
        EXPECT_LT(result.sizeAfter, result.sizeBefore);
        if (dryRun) {
          EXPECT_EQ(fileContents(path), before) << "a dry run changed the file";
        } else {
          // Only a real run can be held to the size on disk; an estimate has no new file to
          // compare with.
          EXPECT_EQ(result.sizeAfter, fs::file_size(path));
        }
        break;
    }
  }
}

// false compacts and true estimates; both go through the same five states.
INSTANTIATE_TEST_SUITE_P(CompactAndEstimate, FoundFile, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "DryRun" : "Compact"; });

}  // namespace
