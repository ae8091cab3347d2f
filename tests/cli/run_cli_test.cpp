// morvane-cli run, run as an administrator's nightly job runs it: over trees
// of fixture copies, reading its lines, its JSON and its exit status.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_process.h"
#include "fixtures.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using morvane::testing::fixturesDir;
using morvane::testing::CliProcess;
using morvane::testing::CliRun;
using morvane::testing::CliSetting;
using morvane::testing::fileContents;
using morvane::testing::haveTerminals;
using morvane::testing::onTerminal;
using morvane::testing::runCli;
using morvane::testing::ScratchDir;
using morvane::testing::shellWord;

// One file of the JSON report, and its summary, as python3's json module
// reads them (so that the report is checked by a reader that is not ours).
struct JsonFile {
  std::string path;
  std::string result;
  std::uint64_t sizeBefore;
  std::uint64_t sizeAfter;
  std::string reason;
};
// What Parse() makes of a report. The summary keeps whatever keys the JSON has, so a test that
// asks for a missing one with at() fails by exception.
struct JsonReport {
  // Stays false when python3 could not read the report, which tells that apart from a report that
  // lists no files.
  bool parsed = false;
  bool dryRun = false;
  std::vector<JsonFile> files;
  std::map<std::string, long long> summary;
};

// Prints the report one field a line, so that C++ reads it without a parser.
constexpr const char* kFlatten = R"(import json, sys
report = json.load(open(sys.argv[1], encoding="utf-8"))
print(report["dryRun"])
for f in report["files"]:
    print(f["path"].encode("utf-8").hex(), f["result"], f["sizeBefore"], f["sizeAfter"],
          f.get("reason", "").encode("utf-8").hex() or "-")
for key, value in report["summary"].items():
    print("summary", key, value)
)";

// Turns two hex digits into one byte, so 6162 gives ab. Paths and reasons travel as hex because
// Parse() splits on white space, which they may contain. An odd last digit is dropped.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Runs the command over tree_, with other_ as a second tree where a test needs one. Temporary
// files and Parse()'s work files go to output_, outside both trees, so the walk does not find them
// and Contents() does not count them.
class RunCli : public ::testing::Test {
 protected:
  void SetUp() override {
    MORVANE_REQUIRE_FIXTURES();
    fs::create_directories(tmp());
  }
  void TearDown() override {
    // Closing the descriptor gives up the flock that Lock() took; -1 means that the test took
    // none.
    if (holder_ >= 0) close(holder_);
  }

  fs::path tmp() const { return output_.path() / "tmp"; }

  // Settings of every run: the C locale, temporary files in tmp().
  CliSetting Setting() const { return {output_.path(), {{"LC_ALL", "C"}, {"TMPDIR", tmp().string()}}}; }
  CliRun Run(const std::vector<std::string>& args) const { return runCli(args, Setting()); }

  // Writes the JSON and the script to files, has python3 flatten the report and reads the result
  // word by word: first the dry-run flag, then five words a file, then three words for each
  // summary entry. Each call overwrites the files of the one before.
  JsonReport Parse(const std::string& json) const {
    const fs::path report = output_.path() / "report.json";
    const fs::path script = output_.path() / "flatten.py";
    const fs::path flat = output_.path() / "flat";
    std::ofstream(report, std::ios::binary) << json;
    std::ofstream(script) << kFlatten;
    JsonReport parsed;
    const std::string command = "python3 '" + script.string() + "' '" + report.string() + "' >'" + flat.string() + "'";
    // Malformed JSON, a missing key or a missing python3 all end in a non-zero status, and the
    // caller gets a report with parsed still false.
    if (std::system(command.c_str()) != 0) return parsed;
    std::istringstream lines(fileContents(flat));
    std::string first;
    lines >> first;
    // Python prints its booleans as True and False.
    parsed.dryRun = first == "True";
    for (std::string word; lines >> word;) {
      // A file's line starts with its path in hex, which has only the digits 0-9 and a-f, so no
      // path can be mistaken for this word.
      if (word == "summary") {
        std::string key;
        long long value;
        lines >> key >> value;
        parsed.summary[key] = value;
      } else {
        JsonFile file;
        std::string reason;
        lines >> file.result >> file.sizeBefore >> file.sizeAfter >> reason;
        file.path = FromHex(word);
        // The script prints - for an empty reason; with nothing there, the next line's first word
        // would be read as the reason.
        file.reason = reason == "-" ? "" : FromHex(reason);
        parsed.files.push_back(file);
      }
    }
    parsed.parsed = true;
    return parsed;
  }

  // A copy of the fixture `fixture` at `name` under `dir` (directories made).
  fs::path CopyIn(const fs::path& dir, const std::string& fixture, const std::string& name) const {
    fs::create_directories((dir / name).parent_path());
    fs::copy_file(fixturesDir() / fixture, dir / name);
    // copy_file also copies the mode, so a read-only fixture would give a copy that could not be
    // opened for writing.
    fs::permissions(dir / name, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    return dir / name;
  }

  // The tree the tests run over: databases at two depths, and a file named
  // like a database that is not one, its name not even UTF-8.
  void MakeTree(const fs::path& root) const {
    // The names sort in the order a, b, sub/c, sub/d, which is the order the tests expect in the
    // reports.
    CopyIn(root, "jet4/jk-delTestV2000.mdb", "a-del.mdb");
    CopyIn(root, "jet3/jk-testV1997.mdb", "b-test97.mdb");
    CopyIn(root, "jet4/jk-test2V2003.mdb", "sub/c-test2.mdb");
    // The byte E9 needs continuation bytes in UTF-8 and is followed by a dot. The dot also ends
    // the hex escape; a letter from a to f there would be read as part of it.
    std::ofstream(root / "sub" / "d-caf\xe9.mdb") << "Standard Jet DB? No, a shopping list.\n";
  }

  // Another program's lock on `path`, held until the test ends.
  void Lock(const fs::path& path) {
    // flock() needs no write access, even for an exclusive lock. The lock belongs to this open
    // file, so it conflicts with one the command asks for through its own descriptor.
    holder_ = open(path.c_str(), O_RDONLY);
    ASSERT_GE(holder_, 0);
    ASSERT_EQ(flock(holder_, LOCK_EX), 0);
  }

  // Maps each regular file's path relative to root to its bytes. Relative keys let a test compare
  // two trees as well as one tree before and after.
  std::map<fs::path, std::string> Contents(const fs::path& root) const {
    std::map<fs::path, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.is_regular_file()) contents[fs::relative(entry.path(), root)] = fileContents(entry.path());
    return contents;
  }

  ScratchDir tree_;
  ScratchDir other_;
  ScratchDir output_;
  int holder_ = -1;
};

TEST_F(RunCli, CompactsEveryFoundCopyInPlaceAndReportsSizesAndFailuresInListOrder) {
  MakeTree(tree_.path());
  const fs::path locked = CopyIn(tree_.path(), "jet4/jk-delTestV2003.mdb", "sub/e-locked.mdb");
  Lock(locked);
  const std::map<fs::path, std::string> before = Contents(tree_.path());

  const CliRun run = Run({"run", tree_.path().string(), "--min-mb", "0", "--json"});
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  const JsonReport report = Parse(run.out);
  ASSERT_TRUE(report.parsed) << run.out;
  EXPECT_FALSE(report.dryRun);

  const std::string root = tree_.path().string() + "/";
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a-del.mdb", "compacted"}, {"b-test97.mdb", "compacted"}, {"sub/c-test2.mdb", "compacted"},
      {"sub/d-caf\xe9.mdb", "failed"}, {"sub/e-locked.mdb", "failed"}};
  ASSERT_EQ(report.files.size(), expected.size()) << run.out;
  // Only compacted files are added up, because the summary's sizes leave out the failed ones.
  std::uint64_t sumBefore = 0, sumAfter = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [name, result] = expected[i];
    const JsonFile& file = report.files[i];
    SCOPED_TRACE(name);
    // A name that is not UTF-8 reaches the report with U+FFFD in place of the bad byte.
    const std::string reported = name.find('\xe9') == std::string::npos ? name : "sub/d-caf\xEF\xBF\xBD.mdb";
    EXPECT_EQ(file.path, root + reported);
    EXPECT_EQ(file.result, result);
    EXPECT_EQ(file.sizeBefore, before.at(name).size());
    // Holds for failed files too: they are unchanged, so before and after are both the size on
    // disk.
    EXPECT_EQ(file.sizeAfter, fs::file_size(tree_.path() / name));
    if (result == "compacted") {
      EXPECT_EQ(file.reason, "");
      // A single file may come out no smaller; the total below has to shrink.
      EXPECT_LE(file.sizeAfter, file.sizeBefore);
      // The compacted copy is a sound database.
      const CliRun check = Run({"check", (tree_.path() / name).string()});
      EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
      sumBefore += file.sizeBefore;
      sumAfter += file.sizeAfter;
    } else {
      EXPECT_NE(file.reason, "");
      EXPECT_EQ(fileContents(tree_.path() / name), before.at(name)) << "a failed file was changed";
    }
  }
  EXPECT_LT(sumAfter, sumBefore) << "the copies were not compacted";
  EXPECT_EQ(report.summary.at("compacted"), 3);
  EXPECT_EQ(report.summary.at("failed"), 2);
  EXPECT_EQ(report.summary.at("skipped"), 0);
  EXPECT_EQ(report.summary.at("sizeBefore"), static_cast<long long>(sumBefore));
  EXPECT_EQ(report.summary.at("sizeAfter"), static_cast<long long>(sumAfter));
  EXPECT_EQ(report.summary.at("bytesGivenBack"), static_cast<long long>(sumBefore - sumAfter));
  EXPECT_TRUE(fs::is_empty(tmp())) << "temporary files left behind";
}

// ACE databases are found by their mask and compacted like Jet ones; an
// Office-encrypted one, given no password, fails naming its encryption and
// stays as it was, and
// the .mdb files the mask leaves out are not touched.
TEST_F(RunCli, AccdbMaskCompactsAceCopies) {
  CopyIn(tree_.path(), "ace/jk-testV2010.accdb", "a-test.accdb");
  CopyIn(tree_.path(), "ace/jk-complexDataTestV2007.accdb", "sub/b-complex.accdb");
  CopyIn(tree_.path(), "ace/mr-agile-encrypted.accdb", "sub/c-encrypted.accdb");
  // Outside the mask: the report must list three files, not four, and this one must keep its
  // bytes.
  CopyIn(tree_.path(), "jet4/jk-delTestV2000.mdb", "d-del.mdb");
  const std::map<fs::path, std::string> before = Contents(tree_.path());

  const CliRun run = Run({"run", tree_.path().string(), "--mask", "*.accdb", "--min-mb", "0", "--json"});
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  const JsonReport report = Parse(run.out);
  ASSERT_TRUE(report.parsed) << run.out;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a-test.accdb", "compacted"}, {"sub/b-complex.accdb", "compacted"}, {"sub/c-encrypted.accdb", "failed"}};
  ASSERT_EQ(report.files.size(), expected.size()) << run.out;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [name, result] = expected[i];
    const JsonFile& file = report.files[i];
    SCOPED_TRACE(name);
    EXPECT_EQ(file.path, tree_.path().string() + "/" + name);
    EXPECT_EQ(file.result, result);
    if (result == "compacted") {
      EXPECT_LE(file.sizeAfter, file.sizeBefore);
      const CliRun info = Run({"info", (tree_.path() / name).string()});
      // The first line of info names the format, which compaction must keep: the V2010 fixture
      // stays ACE2010 and the V2007 one ACE2007.
      EXPECT_EQ(info.out.substr(0, info.out.find('\n')), name == "a-test.accdb" ? "format: ACE2010" : "format: ACE2007");
      const CliRun check = Run({"check", (tree_.path() / name).string()});
      EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
    } else {
      EXPECT_NE(file.reason.find("No password was given for a database under Office RC4 CryptoAPI encryption"),
                std::string::npos)
          << file.reason;
      EXPECT_EQ(fileContents(tree_.path() / name), before.at(name));
    }
  }
  EXPECT_EQ(fileContents(tree_.path() / "d-del.mdb"), before.at("d-del.mdb"));
  EXPECT_TRUE(fs::is_empty(tmp())) << "temporary files left behind";
}

TEST_F(RunCli, LinesAndSummaryForPeopleSayWhatTheJsonSays) {
  // The fourth file of this tree, at index 3, is the one that fails; the lines print its name with
  // the raw byte, where the JSON has U+FFFD.
  MakeTree(tree_.path());
  const std::string root = tree_.path().string() + "/";
  // Both runs are dry, so the second meets the same files as the first and the two outputs can be
  // compared.
  const CliRun json = Run({"run", tree_.path().string(), "--min-mb", "0", "--dry-run", "--json"});
  const JsonReport report = Parse(json.out);
  ASSERT_TRUE(report.parsed) << json.out;
  const CliRun text = Run({"run", tree_.path().string(), "--min-mb", "0", "--dry-run"});
  EXPECT_EQ(text.exitStatus, json.exitStatus);

  std::istringstream lines(text.out);
  std::string line;
  for (std::size_t i = 0; i < report.files.size(); ++i) {
    const JsonFile& file = report.files[i];
    ASSERT_TRUE(std::getline(lines, line));
    const std::string head = "[" + std::to_string(i + 1) + "/" + std::to_string(report.files.size()) + "] ";
    // A dry run words compacted and repaired as what would happen; failed and skipped are printed
    // as they are.
    const std::string said = file.result == "compacted"  ? "would compact "
                             : file.result == "repaired" ? "would repair "
                                                         : file.result + " ";
    EXPECT_EQ(line.rfind(head + said, 0), 0u) << line;
  }
  const auto& s = report.summary;
  EXPECT_NE(text.out.find("\nwould compact: " + std::to_string(s.at("compacted")) + "  would repair: " +
                          std::to_string(s.at("repaired")) + "  failed: " +
                          std::to_string(s.at("failed")) + "  skipped: " + std::to_string(s.at("skipped")) + "\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("size before:    " + std::to_string(s.at("sizeBefore")) + " bytes"), std::string::npos);
  EXPECT_NE(text.out.find("size after:     about " + std::to_string(s.at("sizeAfter")) + " bytes"), std::string::npos);
  EXPECT_NE(text.out.find("would give back: " + std::to_string(s.at("bytesGivenBack")) + " bytes"),
            std::string::npos);
  // Each failure is listed again under the summary with its reason.
  EXPECT_NE(text.out.find("failed:\n  " + root + "sub/d-caf\xe9.mdb: " + report.files.at(3).reason + "\n"),
            std::string::npos)
      << text.out;
}

TEST_F(RunCli, DryRunChangesNoByteAndEstimatesWhatTheRunGivesBack) {
  MakeTree(tree_.path());
  const std::map<fs::path, std::string> before = Contents(tree_.path());
  const CliRun dry = Run({"run", tree_.path().string(), "--min-mb", "0", "--dry-run", "--json"});
  EXPECT_EQ(dry.exitStatus, 1) << "the non-database would fail";
  EXPECT_EQ(Contents(tree_.path()), before);
  EXPECT_TRUE(fs::is_empty(tmp()));
  const JsonReport estimate = Parse(dry.out);
  ASSERT_TRUE(estimate.parsed) << dry.out;
  EXPECT_TRUE(estimate.dryRun);

  const JsonReport real = Parse(Run({"run", tree_.path().string(), "--min-mb", "0", "--json"}).out);
  ASSERT_EQ(estimate.files.size(), real.files.size());
  for (std::size_t i = 0; i < real.files.size(); ++i) {
    SCOPED_TRACE(real.files[i].path);
    EXPECT_EQ(estimate.files[i].path, real.files[i].path);
    EXPECT_EQ(estimate.files[i].result, real.files[i].result);
    EXPECT_EQ(estimate.files[i].sizeBefore, real.files[i].sizeBefore);
    // The estimate need not match the real run's size; it only must not exceed the size before.
    EXPECT_LE(estimate.files[i].sizeAfter, estimate.files[i].sizeBefore);
  }
}

TEST_F(RunCli, TwoJobsGiveWhatOneJobGives) {
  // Two equal trees, because the first run changes its own and a second one over it would start
  // from other files.
  MakeTree(tree_.path());
  MakeTree(other_.path());
  CopyIn(tree_.path(), "jet4/jk-testV2000.mdb", "sub/deeper/f.mdb");
  CopyIn(other_.path(), "jet4/jk-testV2000.mdb", "sub/deeper/f.mdb");
  const CliRun one = Run({"run", tree_.path().string(), "--min-mb", "0", "--jobs", "1"});
  const CliRun two = Run({"run", other_.path().string(), "--min-mb", "0", "--jobs", "2"});
  EXPECT_EQ(one.exitStatus, 1);
  EXPECT_EQ(two.exitStatus, 1);
  std::string oneOut = one.out;
  // Puts the other tree's path in place of this one's so that the outputs can be compared whole.
  // The loop ends because the new path does not contain the old one; otherwise each search would
  // find it again.
  for (std::size_t at; (at = oneOut.find(tree_.path().string())) != std::string::npos;)
    oneOut.replace(at, tree_.path().string().size(), other_.path().string());
  EXPECT_EQ(two.out, oneOut);
  EXPECT_EQ(Contents(other_.path()), Contents(tree_.path()));
}

TEST_F(RunCli, ExitStatuses) {
  fs::create_directories(tree_.path() / "empty");
  CopyIn(tree_.path(), "jet4/jk-delTestV2000.mdb", "good/a.mdb");
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // The cases share one tree and run in this order: the dry run over good meets the copy that the
  // first case has compacted. A usage error gives 2, and an empty search gives 0.
  for (const Case& c : std::vector<Case>{
           {{"run", (tree_.path() / "good").string(), "--min-mb", "0"}, 0},
           {{"run", (tree_.path() / "empty").string(), "--min-mb", "0"}, 0},
           {{"run", (tree_.path() / "good").string(), "--min-mb", "0", "--dry-run", "--jobs", "3"}, 0},
           {{"run", (tree_.path() / "missing").string()}, 2},
           {{"run", "--jobs", "0"}, 2},
           {{"run", "--jobs", "two"}, 2},
           {{"run", "--min-mb", "twenty"}, 2},
           {{"run", "--no-such-option"}, 2},
           {{"run", "a", "b"}, 2},
           {{"run", "--help"}, 0},
           {{"--version"}, 0},
       }) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const CliRun run = Run(c.args);
    EXPECT_EQ(run.exitStatus, c.status) << run.out << run.err;
    if (c.status == 2) {
      EXPECT_NE(run.err, "");
    }
  }
  // Nothing to do is no failure, and says so.
  EXPECT_NE(Run({"run", (tree_.path() / "empty").string()}).out.find("compacted: 0  repaired: 0  failed: 0  skipped: 0"),
            std::string::npos);
}

TEST_F(RunCli, SearchThatStopsWithAnErrorCompactsNothing) {
  // Deeper than the open-file limit lets the walk go: at some level the
  // directory takes the last descriptor and its file cannot be opened.
  CopyIn(tree_.path(), "jet4/jk-delTestV2000.mdb", "a.mdb");
  fs::path level = tree_.path();
  // 40 levels against a limit of 24 open files: the walk keeps the directories above it open, so
  // it runs out before the bottom.
  for (int depth = 0; depth < 40; ++depth) {
    level /= "d";
    fs::create_directories(level);
    std::ofstream(level / "x.mdb") << "not a database";
  }
  const std::map<fs::path, std::string> before = Contents(tree_.path());
  CliSetting setting = Setting();
  setting.openFileLimit = 24;
  const CliRun run = runCli({"run", tree_.path().string(), "--min-mb", "0"}, setting);
  EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("the search stopped, nothing was compacted: Cannot open file"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  // Even a.mdb at the top, a database the run could compact, has to keep its bytes: the whole
  // search must succeed before any file is touched.
  EXPECT_EQ(Contents(tree_.path()), before);
}

// Stopped in the middle, the run ends at once, reports every file not done as
// skipped, and leaves every database whole (its original or its compacted
// copy) and no temporary file.
TEST_F(RunCli, StoppedRunEndsAtOnceAndReportsTheRestAsSkipped) {
  constexpr int kFiles = 12;
  std::map<fs::path, std::string> original;
  for (int i = 0; i < kFiles; ++i) {
    // Numbers from 10 to 21 all have two digits, so db10.mdb comes first in name order and is the
    // file to wait for.
    const fs::path copy = CopyIn(tree_.path(), "jet4/jk-testV2003.mdb", "db" + std::to_string(10 + i) + ".mdb");
    original[fs::relative(copy, tree_.path())] = fileContents(copy);
  }
  // What a finished file must look like, byte for byte. It is made in the other tree by compact,
  // so the run must give the same bytes as that command.
  const fs::path compactedOnce = CopyIn(other_.path(), "jet4/jk-testV2003.mdb", "once.mdb");
  ASSERT_EQ(Run({"compact", compactedOnce.string()}).exitStatus, 0);
  const std::string compacted = fileContents(compactedOnce);

  struct Case {
    int signal;
    int status;
  };
  // The shell's convention of 128 plus the signal number: SIGINT is 2 and gives 130, SIGTERM is 15
  // and gives 143.
  for (const Case& c : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
    SCOPED_TRACE(c.signal);
    // The round before left some files compacted; with those in place the wait below would end at
    // once, perhaps before the handlers are set.
    for (const auto& [name, bytes] : original) morvane::testing::writeFile(tree_.path() / name, bytes);
    CliProcess process({"run", tree_.path().string(), "--min-mb", "0", "--json"}, Setting());
    // The handlers are in place once the compaction has begun: wait for the
    // first file to be done.
    for (int waited = 0; fileContents(tree_.path() / "db10.mdb") != compacted; ++waited) {
      ASSERT_LT(waited, 60'000) << "the first file was never compacted: " << process.outputSoFar();
      usleep(2000);
    }
    process.send(c.signal);
    const CliRun run = process.wait();
    EXPECT_EQ(run.exitStatus, c.status) << run.err;
    EXPECT_NE(run.err.find("stopping: copies being written are finished"), std::string::npos) << run.err;
    const JsonReport report = Parse(run.out);
    ASSERT_TRUE(report.parsed) << run.out;
    ASSERT_EQ(report.files.size(), static_cast<std::size_t>(kFiles));
    EXPECT_GT(report.summary.at("skipped"), 0);
    EXPECT_EQ(report.summary.at("failed"), 0);
    // Every one of the twelve files is either done or skipped; none may drop out of the report.
    EXPECT_EQ(report.summary.at("compacted") + report.summary.at("skipped"), kFiles);
    const std::map<fs::path, std::string> after = Contents(tree_.path());
    ASSERT_EQ(after.size(), original.size()) << "a file was added or lost";
    for (const JsonFile& file : report.files) {
      SCOPED_TRACE(file.path);
      const std::string& now = after.at(fs::relative(file.path, tree_.path()));
      if (file.result == "skipped") {
        EXPECT_TRUE(file.reason == "not started: the run was interrupted" ||
                    file.reason == "interrupted before its copy was written: left as it was")
            << file.reason;
        // All twelve originals are copies of one fixture, so the first one's bytes stand for each.
        EXPECT_EQ(now, original.begin()->second);
      } else {
        EXPECT_EQ(now, compacted);
      }
    }
    EXPECT_TRUE(fs::is_empty(tmp())) << "temporary files left behind";
  }
}

TEST_F(RunCli, ManualPageIsTheOneTheCommandLineDefines) {
  const CliRun run = Run({"help-man"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.out, fileContents(fs::path(MORVANE_TEST_SOURCE_DIR) / "docs" / "morvane-cli.1"))
      << "docs/morvane-cli.1 is out of date: morvane-cli help-man > docs/morvane-cli.1";
  EXPECT_NE(run.out.find("\\-\\-dry\\-run"), std::string::npos);
  EXPECT_EQ(Run({"--help"}).out.find("help-man"), std::string::npos) << "help-man is not for users";
}

// On a terminal the bar counts a file under way as far as its compaction
// has read it, not only once it is done; with --json it is drawn on standard
// error, and the JSON on standard output holds nothing of it.
TEST(RunCliProgress, CountsTheFileUnderWayAsItIsRead) {
  MORVANE_REQUIRE_FIXTURES();
  if (!haveTerminals()) GTEST_SKIP() << "script(1) is missing";
  ScratchDir tree;
  fs::copy_file(fixturesDir() / "jet4" / "jk-testV2003.mdb", tree.path() / "big.mdb");
  fs::permissions(tree.path() / "big.mdb", fs::perms::owner_write, fs::perm_options::add);
  // The report lies in the tree that the run searches; its name does not end in .mdb, so it is not
  // taken for a database.
  const fs::path json = tree.path() / "report.json.txt";
  const std::string shown = onTerminal(shellWord(MORVANE_CLI) + " run " + shellWord(tree.path().string()) +
                                       " --min-mb 0 --json >" + shellWord(json.string()));
  // Captures the amount read so far, but only from a bar that still counts no file as done, such
  // as 0/1 files  1.5 MB of 3.0 MB.
  const std::regex underWay(R"(\] 0/1 files  ([0-9.]+ [KM]B) of 3\.0 MB)");
  bool partly = false;
  // The terminal text holds every drawing of the bar in turn; one with less than the full amount
  // is enough.
  for (std::sregex_iterator at(shown.begin(), shown.end(), underWay), end; at != end; ++at)
    partly = partly || (*at)[1] != "3.0 MB";
  EXPECT_TRUE(partly) << shown;
  const std::string report = fileContents(json);
  // The bar returns to the start of its line to redraw, so a carriage return in the JSON would
  // betray it.
  EXPECT_EQ(report.find('\r'), std::string::npos) << report;
  EXPECT_NE(report.find("\"compacted\""), std::string::npos) << report;
}

}  // namespace
