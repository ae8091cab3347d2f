// morvane-cli compact FILE... --list FILE: in-place compaction from the
// command line, with the window's result lines.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli_process.h"
#include "fixtures.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using morvane::testing::fileContents;
using morvane::testing::fixturesDir;
using morvane::testing::runCli;
using morvane::testing::ScratchDir;

TEST(CompactCli, CompactsEachFileInPlaceAndLogsAsTheWindowDoes) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  fs::path big = scratch.copyIn(fixturesDir() / "jet4" / "jk-testV2000.mdb");
  fs::path old = scratch.copyIn(fixturesDir() / "jet3" / "jk-testV1997.mdb");
  fs::path text = scratch.path() / "notes.mdb";
  std::ofstream(text) << "not a database\n";
  fs::path list = scratch.path() / "list.txt";
  std::ofstream(list) << "  " << old.string() << "\r\n" << text.string() << "\n";
  auto bigBefore = fs::file_size(big);

  auto run = runCli({"compact", big.string(), "--list", list.string()});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, "压缩修复成功:" + big.string() + "\n" +
                     "压缩修复成功:  " + old.string() + "\n" +
                     "修复失败:" + text.string() + "\n");
  ASSERT_EQ(run.errLines().size(), 1u) << run.err;
  EXPECT_NE(run.errLines()[0].find(text.string()), std::string::npos);
  EXPECT_LT(fs::file_size(big), bigBefore);
  EXPECT_EQ(fileContents(text), "not a database\n");
  EXPECT_EQ(runCli({"check", big.string()}).exitStatus, 0);

  EXPECT_EQ(runCli({"compact", old.string()}).exitStatus, 0);
}

TEST(CompactCli, UsageErrors) {
  EXPECT_EQ(runCli({"compact"}).exitStatus, 2);
  EXPECT_EQ(runCli({"compact", "a.mdb", "b.mdb", "--output", "c.mdb"}).exitStatus, 2);
  EXPECT_EQ(runCli({"compact", "--list", "/nonexistent-morvane/list.txt"}).exitStatus, 2);
}

}  // namespace
