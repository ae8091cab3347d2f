/*
 * A typical test builds a small tree in a scratch directory, sets the fixture's fields, runs the
 * search and compares the collected lines with an exact list of full paths, so order and
 * duplicates count as well as presence. The fields reach the search through a context made afresh
 * for each run: the threshold text comes from a callback that counts its calls, and found paths go
 * to a callback that fills a shared vector. Fields must therefore be set before the run they are
 * meant for.
 */
#include "core/search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures.h"

namespace morvane::core {
namespace {

namespace fs = std::filesystem;
using morvane::testing::ScratchDir;

constexpr std::uint64_t kMegabyte = 1024 * 1024;

// A directory tree for one test, with the search's settings beside it.
class SearchTest : public ::testing::Test {
 protected:
  // Makes `relative` (and its directories) a file of `bytes` bytes; sparse,
  // so large sizes cost no disk.
  void file(const std::string& relative, std::uint64_t bytes = 30 * kMegabyte) {
    const fs::path path = root() / relative;
    fs::create_directories(path.parent_path());
    { std::ofstream create(path); }
    // Resizing needs an existing file, so the stream above creates it, and its own braces close it
    // first.
    fs::resize_file(path, bytes);
  }

  fs::path root() const { return scratch_.path(); }
  std::string at(const std::string& relative) const { return (root() / relative).string(); }

  // Runs a search of `dir` and returns the lines it gave.
  std::vector<std::string> search(const std::string& dir) {
    // Cleared before the run, not after: when the search throws, the lines given up to then stay
    // in lines_ for the test to look at.
    lines_.clear();
    SearchDirectory(dir, context());
    return lines_;
  }
  std::vector<std::string> search() { return search(root().string()); }

  // The callbacks hold `this` and look at the fixture when called, so a context must not outlive
  // its test.
  SearchContext context() {
    SearchContext ctx;
    ctx.fileMask = mask_;
    ctx.decimalSeparator = separator_;
    ctx.readThreshold = [this] {
      ++thresholdReads_;
      return threshold_;
    };
    ctx.appendLine = [this](const std::string& line) { lines_.push_back(line); };
    // Assigned only when a test has set a reader; otherwise the context keeps the one it was
    // constructed with.
    if (readFileSize_) ctx.readFileSize = readFileSize_;
    return ctx;
  }

  ScratchDir scratch_;
  std::string mask_ = "*.mdb";
  // In megabytes of 1,048,576 bytes, as text, because the search parses it itself.
  std::string threshold_ = "20";
  char separator_ = '.';
  // Adds up over several searches; a test that wants a fresh count resets it.
  int thresholdReads_ = 0;
  std::vector<std::string> lines_;
  std::function<platform::FileSizeResult(const platform::Directory&, const char*)> readFileSize_;
};

TEST_F(SearchTest, TakesAFileExactlyAtTheThresholdAndNotOneByteLess) {
  file("at.mdb", 20 * kMegabyte);
  file("below.mdb", 20 * kMegabyte - 1);
  file("above.txt", 30 * kMegabyte);
  // 20 MB is 20,971,520 bytes: that size is taken, 20,971,519 is not. above.txt is large enough
  // but fails the mask.
  EXPECT_EQ(search(), (std::vector<std::string>{at("at.mdb")}));
}

TEST_F(SearchTest, ThresholdOfZeroOrAPointTakesEmptyFiles) {
  file("empty.mdb", 0);
  file("one.mdb", 1);
  // A lone point counts as zero, and blanks around a number are ignored.
  for (const std::string threshold : {"0", ".", " 0 "}) {
    threshold_ = threshold;
    EXPECT_EQ(search(), (std::vector<std::string>{at("empty.mdb"), at("one.mdb")})) << threshold;
  }
}

TEST_F(SearchTest, ThresholdIsReadAtEachMatchingFileAndOnlyThere) {
  file("a.mdb");
  file("b.mdb");
  file("sub/c.mdb");
  file("other.txt");
  search();
  EXPECT_EQ(thresholdReads_, 3);

  // A tree without matching files never reads the box, so a bad text there
  // goes unnoticed.
  mask_ = "*.accdb";
  threshold_ = "not a number";
  thresholdReads_ = 0;
  EXPECT_TRUE(search().empty());
  EXPECT_EQ(thresholdReads_, 0);
}

TEST_F(SearchTest, ThresholdThatIsNotANumberStopsAtTheFirstMatchingFile) {
  file("a.mdb");
  struct Case {
    std::string threshold;
    char separator;
    std::string message;
  };
  const Case cases[] = {
      {"   ", '.', "'   ' is not a valid floating point value"},
      {"", '.', "'' is not a valid floating point value"},
      {"-", '.', "'-' is not a valid floating point value"},
      {"1.5", ',', "'1.5' is not a valid floating point value"},  // a comma locale
  };
  // a.mdb has to exist, since without a matching file the text would not be parsed and nothing
  // would be thrown.
  for (const Case& c : cases) {
    threshold_ = c.threshold;
    separator_ = c.separator;
    try {
      search();
      ADD_FAILURE() << "no error for '" << c.threshold << "'";
    } catch (const SearchError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // With a comma as separator "1,5" is 1.5 MB, or 1,572,864 bytes: the files of 30 and 2 MB pass,
  // the one of 1 MB does not.
  separator_ = ',';
  threshold_ = "1,5";
  file("b.mdb", 2 * kMegabyte);
  file("c.mdb", kMegabyte);
  EXPECT_EQ(search(), (std::vector<std::string>{at("a.mdb"), at("b.mdb")}));
}

TEST_F(SearchTest, FilesComeBeforeSubdirectoriesInNameOrderIgnoringCase) {
  file("b.mdb");
  file("A.MDB");
  file("c.Mdb");
  file("a_first_dir/z.mdb");
  file("Sub0/y.mdb");
  file("sub1/x.mdb");
  file("sub1/deeper/w.mdb");
  file("sub1/v.mdb");
  // a_first_dir sorts before b.mdb by name, yet its file comes after all files of the root. Sub0
  // following a_first_dir shows that case is ignored: by byte value "S" would come before "a". The
  // same rule holds one level down, where deeper waits for v and x.
  EXPECT_EQ(search(), (std::vector<std::string>{
                          at("A.MDB"), at("b.mdb"), at("c.Mdb"),  // case kept, as on disk
                          at("a_first_dir/z.mdb"), at("Sub0/y.mdb"),
                          at("sub1/v.mdb"), at("sub1/x.mdb"), at("sub1/deeper/w.mdb")}));
}

TEST_F(SearchTest, HiddenFilesAreTakenButHiddenDirectoriesAreNotEntered) {
  file(".hidden.mdb");
  file(".hidden-dir/inside.mdb");
  file("shown/.also-hidden.mdb");
  EXPECT_EQ(search(), (std::vector<std::string>{at(".hidden.mdb"), at("shown/.also-hidden.mdb")}));
}

TEST_F(SearchTest, MaskIsUsedAsTyped) {
  file("a.mdb");
  file("b.mdbx");
  file("README");
  file("dir/c.MDB");
  // An empty mask matches no name; it does not stand for "everything".
  mask_ = "";
  EXPECT_TRUE(search().empty());
  EXPECT_EQ(thresholdReads_, 0);
  // "*.*" also takes README, which has no point.
  mask_ = "*.*";
  EXPECT_EQ(search(), (std::vector<std::string>{at("a.mdb"), at("b.mdbx"), at("README"), at("dir/c.MDB")}));
  // "?" stands for one character and the mask must cover the whole name, so b.mdbx is left out.
  mask_ = "?.mdb";
  EXPECT_EQ(search(), (std::vector<std::string>{at("a.mdb"), at("dir/c.MDB")}));
}

TEST_F(SearchTest, PathsHaveOneSeparatorWhateverTheDirectoryEndsIn) {
  EXPECT_EQ(AddBackslash("/"), "/");
  EXPECT_EQ(AddBackslash("/") + "db/shop.mdb", "/db/shop.mdb");
  EXPECT_EQ(AddBackslash("/srv/db"), "/srv/db/");
  EXPECT_EQ(AddBackslash("/srv/db/"), "/srv/db/");
  EXPECT_EQ(AddBackslash("db"), "db/");

  file("db/shop.mdb");
  // Joined by hand so that a doubled or lost separator would show in the comparison.
  const std::vector<std::string> expected = {root().string() + "/db/shop.mdb"};
  EXPECT_EQ(search(root().string() + "/"), expected);
  EXPECT_EQ(search(root().string()), expected);
}

TEST_F(SearchTest, DotAndDotDotAreTheOnlyDotNames) {
  EXPECT_TRUE(IsDotOrDotDot("."));
  EXPECT_TRUE(IsDotOrDotDot(".."));
  for (const char* name : {"", "...", ".a", "a.", ".hidden"}) EXPECT_FALSE(IsDotOrDotDot(name)) << name;
}

TEST_F(SearchTest, OnlyRegularFilesAreTakenLinksToThemIncluded) {
  // Zero, so that the empty real.mdb passes and the other names can be left out only for what they
  // are.
  threshold_ = "0";
  file("real.mdb", 0);
  ASSERT_EQ(mkfifo(at("pipe.mdb").c_str(), 0600), 0);  // opening it would block
  fs::create_symlink("real.mdb", root() / "link.mdb");
  fs::create_symlink("missing.mdb", root() / "dangling.mdb");
  fs::create_directory(root() / "folder.mdb");
  // The link is listed under its own name, not its target's. The pipe, the dangling link and the
  // folder are passed over without an error, though their names match.
  EXPECT_EQ(search(), (std::vector<std::string>{at("link.mdb"), at("real.mdb")}));
}

TEST_F(SearchTest, FileThatCannotBeOpenedStopsTheSearchKeepingEarlierLines) {
  // Permission bits do not stop root, so the open is made to fail here.
  file("a.mdb");
  file("b.mdb");
  file("sub/c.mdb");
  file("z.mdb");
  // Fails for c.mdb alone and hands other names to the real reader.
  readFileSize_ = [](const platform::Directory& dir, const char* name) {
    if (std::string(name) == "c.mdb") return platform::FileSizeResult{platform::FileSizeResult::Status::OpenFailed, 0, EACCES};
    return platform::ReadFileSize(dir, name);
  };
  try {
    search();
    ADD_FAILURE() << "no error";
  } catch (const SearchError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + at("sub/c.mdb") + "\". Permission denied");
  }
  // z.mdb is there because the root's files are done before sub is entered.
  EXPECT_EQ(lines_, (std::vector<std::string>{at("a.mdb"), at("b.mdb"), at("z.mdb")}));
}

TEST_F(SearchTest, ErrorNamesTheFullPathWhenTheSearchStartedFromARelativeOne) {
  file("db/a.mdb");
  readFileSize_ = [](const platform::Directory&, const char*) {
    return platform::FileSizeResult{platform::FileSizeResult::Status::OpenFailed, 0, ENOENT};
  };
  // The current directory belongs to the whole process, so it is put back at the end for the tests
  // that follow.
  const fs::path before = fs::current_path();
  fs::current_path(root());
  try {
    search("./db");
    ADD_FAILURE() << "no error";
  } catch (const SearchError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + at("db/a.mdb") + "\". No such file or directory");
  }
  fs::current_path(before);
}

TEST_F(SearchTest, DirectoryLinksAreEnteredButNeverRoundACircle) {
  file("a/x.mdb");
  fs::create_directory_symlink("..", root() / "a" / "up");      // back to the root
  fs::create_directory_symlink(".", root() / "a" / "self");     // to itself
  fs::create_directory_symlink("a", root() / "b-link");         // to a sibling: entered
  fs::create_directory_symlink("/nowhere", root() / "broken");  // leads nowhere
  // up and self lead to directories the search is already inside, so they are skipped, also when
  // reached through b-link. b-link leads to a directory already finished, not one being searched,
  // so x.mdb is listed a second time under the link's path.
  EXPECT_EQ(search(), (std::vector<std::string>{at("a/x.mdb"), at("b-link/x.mdb")}));
}

TEST_F(SearchTest, DirectoryThatCannotBeOpenedYieldsNothing) {
  EXPECT_TRUE(search(at("missing")).empty());
  // The name and size would both pass, but a file given as the directory to search is not itself a
  // result.
  file("plain.mdb");
  EXPECT_TRUE(search(at("plain.mdb")).empty());
}

}  // namespace
}  // namespace morvane::core
