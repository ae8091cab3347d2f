// morvane-cli search, run as a user runs it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli_process.h"
#include "fixtures.h"

namespace {

namespace fs = std::filesystem;
using morvane::testing::CliRun;
using morvane::testing::runCli;
using morvane::testing::ScratchDir;

// Runs morvane-cli with `args` in `workDir`, under the C locale so that the
// decimal separator is the point.
CliRun RunCli(const fs::path& workDir, const std::vector<std::string>& args) {
  return runCli(args, {workDir, {{"LC_ALL", "C"}}});
}

class SearchCli : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path tree = root();
    fs::create_directories(tree / "db" / "old");
    // Sizes sit on the edges the tests probe: shop.mdb is exactly 20 * 1048576 = 20971520 bytes
    // and small.mdb one byte less, while notes.txt is the largest, so only the mask can keep it
    // out.
    for (const auto& [name, bytes] : {std::pair<const char*, std::uintmax_t>{"db/shop.mdb", 20u << 20},
                                      {"db/small.mdb", (20u << 20) - 1},
                                      {"db/old/Archive.MDB", 1u << 20},
                                      {"db/notes.txt", 30u << 20}}) {
      { std::ofstream create(tree / name); }
      // resize_file needs an existing file, hence the stream opened and closed just before; the
      // added length reads as zeros.
      fs::resize_file(tree / name, bytes);
    }
  }
  fs::path root() const { return tree_.path(); }

  ScratchDir tree_;
};

TEST_F(SearchCli, DefaultsToTheCurrentDirectoryMdbFilesAndTwentyMegabytes) {
  const CliRun run = RunCli(root() / "db", {"search"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  // A size equal to the threshold counts as a match, and the path comes out absolute though no
  // directory was given.
  EXPECT_EQ(run.out, (root() / "db/shop.mdb").string() + "\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(SearchCli, TakesDirectoryMaskAndThreshold) {
  const CliRun run = RunCli(fs::temp_directory_path(), {"search", root().string(), "--mask", "*.mdb", "--min-mb", "0.5"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  // The order is part of the check: files of db come before those of its subdirectory, though
  // "old" sorts before "shop.mdb".
  EXPECT_EQ(run.out, root().string() + "/db/shop.mdb\n" + root().string() + "/db/small.mdb\n" + root().string() +
                         "/db/old/Archive.MDB\n");

  // The lower-case mask has to match Archive.MDB, whose 1048576 bytes equal the threshold exactly.
  const CliRun relative = RunCli(root(), {"search", "db/old", "--mask", "a*", "--min-mb", "1"});
  EXPECT_EQ(relative.out, root().string() + "/db/old/Archive.MDB\n");
}

TEST_F(SearchCli, BadThresholdFailsWithTheMessageOnStandardError) {
  // The whole value must parse; reading only the leading 1 would let the search run.
  const CliRun run = RunCli(root(), {"search", "--min-mb", "1,5"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "'1,5' is not a valid floating point value\n");
}

}  // namespace
