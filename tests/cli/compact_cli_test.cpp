// morvane-cli compact FILE... --list FILE: in-place compaction from the
// command line, with the window's result lines.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli_process.h"
#include "damage.h"
#include "fixtures.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using morvane::testing::fileContents;
using morvane::testing::fixturesDir;
using morvane::testing::haveTerminals;
using morvane::testing::onTerminal;
using morvane::testing::runCli;
using morvane::testing::shellWord;
using morvane::testing::ScratchDir;
using morvane::testing::damageDatabase;
using morvane::testing::DamageKind;

TEST(CompactCli, CompactsEachFileInPlaceAndLogsAsTheWindowDoes) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  fs::path big = scratch.copyIn(fixturesDir() / "jet4" / "jk-testV2000.mdb");
  fs::path old = scratch.copyIn(fixturesDir() / "jet3" / "jk-testV1997.mdb");
  fs::path text = scratch.path() / "notes.mdb";
  std::ofstream(text) << "not a database\n";
  fs::path list = scratch.path() / "list.txt";
  // A line loses its line end and nothing else: blanks before a name are
  // part of it.
  std::ofstream(list) << "  " << old.string() << "\r\n" << old.string() << "\r\n" << text.string() << "\n";
  auto bigBefore = fs::file_size(big);

  auto run = runCli({"compact", big.string(), "--list", list.string()});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, "压缩修复成功:" + big.string() + "\n" +
                     "修复失败:  " + old.string() + "\n" +
                     "压缩修复成功:" + old.string() + "\n" +
                     "修复失败:" + text.string() + "\n");
  ASSERT_EQ(run.errLines().size(), 2u) << run.err;
  EXPECT_NE(run.errLines()[0].find("  " + old.string() + ": cannot open"), std::string::npos) << run.err;
  EXPECT_NE(run.errLines()[1].find(text.string()), std::string::npos);
  EXPECT_LT(fs::file_size(big), bigBefore);
  EXPECT_EQ(fileContents(text), "not a database\n");
  EXPECT_EQ(runCli({"check", big.string()}).exitStatus, 0);

  EXPECT_EQ(runCli({"compact", old.string()}).exitStatus, 0);
}

// The lines a repair of jk-testV2000.mdb with its one data page of Table1
// zeroed reports for that table: both rows lost, named by the page.
const std::string kZeroedPageTableLines =
    "table 'Table1': 0 rows kept, 2 lost, 0 values emptied, indexes rebuilt from the rows\n"
    "  page 27: a page of the table's usage map is blank: the rows it held are lost\n"
    "  page 27: the indexes name 2 rows on this page, which holds none of the table's rows\n";

// A copy of jk-testV2000.mdb with that damage.
fs::path zeroedPageCopy(const ScratchDir& scratch) {
  fs::path damaged = scratch.copyIn(fixturesDir() / "jet4" / "jk-testV2000.mdb");
  EXPECT_EQ(damageDatabase(damaged, DamageKind::ZeroDataPage).page, 27u);
  return damaged;
}

// Indents every line of `text` by `by`.
std::string indented(const std::string& text, const std::string& by) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at) + 1;
    out += by + text.substr(at, end - at);
    at = end;
  }
  return out;
}

TEST(CompactCli, PrintsTheRepairReportUnderTheResultLine) {
  MORVANE_REQUIRE_FIXTURES();
  struct Case {
    const char* name;
    bool inPlace;
  };
  for (const Case& c : {Case{"in place", true}, Case{"to a copy", false}}) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const fs::path damaged = zeroedPageCopy(scratch);
    const fs::path copy = scratch.path() / "copy.mdb";
    const std::string before = fileContents(damaged);
    auto run = c.inPlace ? runCli({"compact", damaged.string()})
                         : runCli({"compact", damaged.string(), "--output", copy.string()});
    // Both rows of the table are lost: in place, the original is kept and
    // the exit status says so.
    EXPECT_EQ(run.exitStatus, c.inPlace ? 3 : 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string head = c.inPlace ? "压缩修复成功:" + damaged.string() + "\n" : damaged.string() + ": repaired\n";
    ASSERT_EQ(run.out.rfind(head, 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\n  repaired: 7 faults found\n    page 24: table 'Table1': row count 2 but 0 rows\n"),
              std::string::npos)
        << run.out;
    const std::string reportEnd = indented(kZeroedPageTableLines, "  ") +
                                  "  the copy lists what the repair met in its system table MSysCompactError\n";
    if (c.inPlace) {
      const std::string lossLine = "  lost: 2 rows; the original is kept as " + damaged.string() + ".damaged-";
      const std::size_t at = run.out.find(reportEnd + lossLine);
      ASSERT_NE(at, std::string::npos) << run.out;
      const std::string kept = run.out.substr(at + reportEnd.size() + 2 + std::string("lost: 2 rows; the original is kept as ").size());
      EXPECT_EQ(fileContents(kept.substr(0, kept.size() - 1)), before) << "the kept original";
    } else {
      EXPECT_TRUE(run.out.ends_with(reportEnd)) << run.out;
    }
    const fs::path result = c.inPlace ? damaged : copy;
    EXPECT_EQ(runCli({"check", result.string()}).exitStatus, 0);
    if (!c.inPlace) {
      EXPECT_EQ(fileContents(damaged), before) << "the source changed";
    }
  }
}

TEST(CompactCli, CheckPrintsWhatARepairWouldKeepAndWritesNothing) {
  MORVANE_REQUIRE_FIXTURES();
  ScratchDir scratch;
  const fs::path damaged = zeroedPageCopy(scratch);
  const std::string before = fileContents(damaged);
  auto run = runCli({"check", damaged.string()});
  EXPECT_EQ(run.exitStatus, 1);
  ASSERT_EQ(run.out.rfind("page 24: table 'Table1': row count 2 but 0 rows\n", 0), 0u) << run.out;
  EXPECT_TRUE(run.out.ends_with("a repair would keep:\n" + indented(kZeroedPageTableLines, "  "))) << run.out;
  EXPECT_EQ(fileContents(damaged), before);
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(scratch.path()), {}), std::vector<fs::path>{damaged});

  // Sound: no faults, no repair lines.
  const fs::path sound = scratch.copyIn(fixturesDir() / "jet4" / "jk-testV2003.mdb");
  EXPECT_EQ(runCli({"check", sound.string()}).out, "");
}

TEST(CompactCli, UsageErrors) {
  EXPECT_EQ(runCli({"compact"}).exitStatus, 2);
  EXPECT_EQ(runCli({"compact", "a.mdb", "b.mdb", "--output", "c.mdb"}).exitStatus, 2);
  EXPECT_EQ(runCli({"compact", "--list", "/nonexistent-morvane/list.txt"}).exitStatus, 2);
}

// While standard error is a terminal, compact draws a bar there and takes
// it away at the end; standard output never carries it, and with standard
// error a file there is none at all. The copy is the same either way.
TEST(CompactCli, ShowsProgressOnlyOnATerminal) {
  MORVANE_REQUIRE_FIXTURES();
  if (!haveTerminals()) GTEST_SKIP() << "script(1) is missing";
  ScratchDir scratch;
  const fs::path source = fixturesDir() / "jet4" / "jk-testV2003.mdb";
  const std::string cli = shellWord(MORVANE_CLI);
  const fs::path out = scratch.path() / "out.txt";
  const fs::path err = scratch.path() / "err.txt";
  const fs::path barred = scratch.path() / "barred.mdb";
  const std::string shown = onTerminal(cli + " compact " + shellWord(source.string()) + " --output " +
                                       shellWord(barred.string()) + " >" + shellWord(out.string()));
  EXPECT_NE(shown.find("files"), std::string::npos) << shown;
  EXPECT_NE(shown.find("of 3.0 MB"), std::string::npos) << shown;
  EXPECT_TRUE(shown.ends_with("\r\x1b[K")) << "the bar was not taken away: " << shown;
  EXPECT_EQ(fileContents(out), "");

  const fs::path plain = scratch.path() / "plain.mdb";
  const std::string quiet = onTerminal(cli + " compact " + shellWord(source.string()) + " --output " +
                                       shellWord(plain.string()) + " 2>" + shellWord(err.string()));
  EXPECT_EQ(quiet, "");
  EXPECT_EQ(fileContents(err), "");
  EXPECT_EQ(fileContents(barred), fileContents(plain));
}

}  // namespace
