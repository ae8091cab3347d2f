/*
 * Compacts copies of real database files in place and checks the disk afterwards: the database's
 * bytes or size, its mode and links, and what remains in TMPDIR. The fixture gives each test a
 * scratch directory and points TMPDIR, which the whole process shares, at a folder inside it.
 * Failures are provoked from outside, through file modes, locks and a tiny volume, or from inside,
 * by registering a substitute engine under "JRO.JetEngine". Such an engine runs in the middle of a
 * compaction, after the original has been chosen and before the result is written back.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/compact.h"
#include "fixtures.h"

namespace {

namespace fs = std::filesystem;
using morvane::core::CompactDatabaseFile;
using morvane::core::CompactDatabaseFileExplained;
using morvane::platform::AutomationObject;
using morvane::platform::AutomationRegistry;
using morvane::testing::fixturesDir;
using morvane::testing::ScratchDir;

// A file that cannot be opened gives an empty string, the same as an empty file, so a comparison
// of two reads proves something only when the first one found data.
std::string Read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Every test runs with its own temporary directory, so that it can see what
// a compaction leaves there.
class CompactFile : public ::testing::Test {
 protected:
  void SetUp() override {
    MORVANE_REQUIRE_FIXTURES();
    fs::create_directory(scratch_.path() / "tmp");
    // The value is copied into a string before setenv runs, because the pointer from getenv may
    // not outlive a change to the environment.
    const char* saved = std::getenv("TMPDIR");
    savedTmpdir_ = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("TMPDIR", (scratch_.path() / "tmp").c_str(), 1);
  }
  void TearDown() override {
    // Closing the descriptor also releases the flock taken through it, so the lock lasts until the
    // end of the test that took it.
    if (holder_ >= 0) close(holder_);
    if (savedTmpdir_) setenv("TMPDIR", savedTmpdir_->c_str(), 1);
    else unsetenv("TMPDIR");
  }
  // Nothing in the temporary directory but, perhaps, the process's private
  // folder, empty.
  bool TempDirIsEmpty() const {
    // A plain file at the top level fails the check at once, and so does a folder with anything in
    // it; an empty folder passes.
    for (const auto& entry : fs::directory_iterator(scratch_.path() / "tmp"))
      if (!entry.is_directory() || !fs::is_empty(entry.path())) return false;
    return true;
  }
  fs::path copyOf(const std::string& fixture, const std::string& name = {}) {
    return scratch_.copyIn(fixturesDir() / fixture, name);
  }

  ScratchDir scratch_;
  std::optional<std::string> savedTmpdir_;
  int holder_ = -1;  // a descriptor standing for another program's lock
};

TEST_F(CompactFile, CompactsInPlaceAndLeavesNothingBehind) {
  for (const char* fixture : {"jet4/jk-testV2000.mdb", "jet3/jk-testV1997.mdb"}) {
    SCOPED_TRACE(fixture);
    fs::path database = copyOf(fixture);
    auto before = fs::file_size(database);
    // 0640 is set explicitly so that the later check does not depend on the umask or on the
    // fixture's own mode.
    chmod(database.c_str(), 0640);
    auto outcome = CompactDatabaseFileExplained(database, "");
    ASSERT_TRUE(outcome.ok) << outcome.reason;
    // Equal size is allowed, since a file with nothing to reclaim need not shrink.
    EXPECT_LE(fs::file_size(database), before);
    struct stat st {};
    stat(database.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(TempDirIsEmpty());
    // Nothing beside the database but the database.
    EXPECT_EQ(std::distance(fs::directory_iterator(database.parent_path()), {}), 2);  // + tmp/
    // A compacted database compacts again.
    EXPECT_TRUE(CompactDatabaseFile(database, ""));
    fs::remove(database);
  }
}

// Each way a compaction can fail leaves the database byte for byte as it was.
TEST_F(CompactFile, FailuresLeaveTheDatabaseUntouched) {
  class FailingEngine : public AutomationObject {
   public:
    std::optional<long> invoke(const std::string&, const std::vector<std::string>&) override {
      return -2147467259L;  // a failure code, returned rather than raised
    }
  };
  // An empty registry makes the lookup of the engine fail, while the other registry finds an
  // engine whose call fails, so the two cases stop at different steps.
  AutomationRegistry noServices;
  AutomationRegistry failingService;
  failingService.add("JRO.JetEngine", [] { return std::make_unique<FailingEngine>(); });

  struct Case {
    const char* name;
    std::function<fs::path()> prepare;  // returns the database to compact
    const AutomationRegistry* services;
    std::string password;
  };
  const std::vector<Case> cases = {
      {"no temporary name", [&] {
         setenv("TMPDIR", "/nonexistent-morvane-tmp", 1);
         return copyOf("jet4/jk-testV2000.mdb");
       }, nullptr, ""},
      {"unknown service", [&] { return copyOf("jet4/jk-testV2000.mdb"); }, &noServices, ""},
      {"failure code", [&] { return copyOf("jet4/jk-testV2000.mdb"); }, &failingService, ""},
      {"no database", [&] {
         fs::path path = scratch_.path() / "notes.mdb";
         std::ofstream(path) << "this is not an Access database, just text named .mdb\n";
         return path;
       }, nullptr, ""},
      {"read-only file", [&] {
         fs::path path = copyOf("jet4/jk-testV2000.mdb");
         chmod(path.c_str(), 0444);
         return path;
       }, nullptr, ""},
      {"locked file", [&] {
         fs::path path = copyOf("jet4/jk-testV2000.mdb");
         // flock belongs to the open file description, not to the process, so this lock conflicts
         // with one asked for through a second open in the same process. It is advisory, so the
         // test itself can still read the file.
         holder_ = open(path.c_str(), O_RDONLY);
         flock(holder_, LOCK_EX);
         return path;
       }, nullptr, ""},
      {"database with a password, empty password given",
       [&] { return copyOf("jet4/mr-V2003-with-password.mdb"); }, nullptr, ""},
      {"Office-encrypted ACE database, a wrong password given",
       [&] { return copyOf("ace/mr-agile-encrypted.accdb"); }, nullptr, "wrong"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case points TMPDIR at a path that does not exist, so it is set again before each
    // case prepares its file.
    setenv("TMPDIR", (scratch_.path() / "tmp").c_str(), 1);
    fs::path database = c.prepare();
    // Read after prepare, so that the baseline is the file exactly as the compaction finds it.
    std::string before = Read(database);
    // A null registry means the call is made without one, which leaves the choice of services to
    // the function under test.
    auto outcome = c.services ? CompactDatabaseFileExplained(database, c.password, *c.services)
                              : CompactDatabaseFileExplained(database, c.password);
    EXPECT_FALSE(outcome.ok);
    EXPECT_FALSE(outcome.reason.empty());
    EXPECT_EQ(Read(database), before);
    EXPECT_TRUE(TempDirIsEmpty());
    chmod(database.c_str(), 0644);
    // The descriptor of the locked case stays open past its turn, but its lock belongs to the file
    // unlinked here. A later copy is a new file and does not inherit it.
    fs::remove(database);
  }
}

TEST_F(CompactFile, MissingAndEmptyNamesFail) {
  EXPECT_FALSE(CompactDatabaseFile((scratch_.path() / "missing.mdb").string(), ""));
  EXPECT_FALSE(CompactDatabaseFile("", ""));
  // A failed call must not create the file it was asked to compact.
  EXPECT_FALSE(fs::exists(scratch_.path() / "missing.mdb"));
  EXPECT_TRUE(TempDirIsEmpty());
}

// The window's service compacts ACE files as it does Jet ones, whatever
// provider name the connection text carries.
TEST_F(CompactFile, AceDatabaseCompactsInPlace) {
  fs::path database = copyOf("ace/jk-complexDataTestV2010.accdb");
  const auto before = fs::file_size(database);
  auto outcome = CompactDatabaseFileExplained(database, "");
  EXPECT_TRUE(outcome.ok) << outcome.reason;
  EXPECT_LT(fs::file_size(database), before);
  EXPECT_TRUE(TempDirIsEmpty());
}

TEST_F(CompactFile, PasswordDatabaseCompactsWithItsPassword) {
  fs::path database = copyOf("jet4/mr-V2003-with-password.mdb");
  auto outcome = CompactDatabaseFileExplained(database, "password");
  EXPECT_TRUE(outcome.ok) << outcome.reason;
  // The compacted file still refuses an empty password, so compaction has kept the protection and
  // not written an open database.
  EXPECT_FALSE(CompactDatabaseFile(database, ""));
}

// The database lives on a small file system that has no room for the
// compacted copy beside it: the copy back fails on a full disk, and the
// database stays as it was.
TEST_F(CompactFile, FullDiskDuringCopyBackLeavesTheDatabaseWhole) {
  fs::path volume = scratch_.path() / "small-volume";
  fs::create_directory(volume);
  fs::path fixture = fixturesDir() / "jet4" / "jk-indexTestV2000.mdb";
  // The volume holds the fixture and 16 KiB more. TMPDIR lies outside it, so the compacted copy
  // can be made there and the shortage is met when writing to the volume.
  auto room = fs::file_size(fixture) + 16 * 1024;
  std::string options = "size=" + std::to_string(room);
  if (mount("tmpfs", volume.c_str(), "tmpfs", 0, options.c_str()) != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
  // Its destructor runs on each way out of the test, before the fixture's scratch directory is
  // destroyed. MNT_DETACH takes the volume out of the tree even if something still holds it open.
  struct Unmount {
    fs::path path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{volume};

  fs::path database = volume / "shop.mdb";
  fs::copy_file(fixture, database);
  // copy_file carries the fixture's permissions over, so write permission is added to keep a
  // read-only fixture from failing for the wrong reason.
  fs::permissions(database, fs::perms::owner_write, fs::perm_options::add);
  std::string before = Read(database);
  auto outcome = CompactDatabaseFileExplained(database, "");
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.reason.find("No space left on device"), std::string::npos) << outcome.reason;
  EXPECT_EQ(Read(database), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(volume), {}), 1);
  EXPECT_TRUE(TempDirIsEmpty());
}

// The Jet engine with something done to the database's name while it
// compacts, as another program or user might.
class MeddledEngine : public AutomationObject {
 public:
  explicit MeddledEngine(std::function<void()> meddle) : meddle_(std::move(meddle)) {}
  // The real engine does its work first and the meddling follows, so the change happens when the
  // copy is complete but not yet written back. Returning nullopt reports no failure code.
  std::optional<long> invoke(const std::string& method, const std::vector<std::string>& arguments) override {
    auto engine = morvane::core::Services().create("JRO.JetEngine");
    engine->invoke(method, arguments);
    meddle_();
    return std::nullopt;
  }

 private:
  std::function<void()> meddle_;
};

AutomationRegistry Meddling(std::function<void()> meddle) {
  AutomationRegistry services;
  // The function is captured by value, so the registry can outlive the argument it was built from.
  services.add("JRO.JetEngine", [meddle] { return std::make_unique<MeddledEngine>(meddle); });
  return services;
}

// What the compaction read is what it writes over: a name that leads
// elsewhere by the time the copy is ready is refused, and neither file
// changes.
TEST_F(CompactFile, ANameThatLeadsElsewhereByTheEndIsNotWritten) {
  const fs::path database = scratch_.path() / "shop.mdb";
  const fs::path other = scratch_.path() / "other.mdb";
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::function<void()> meddle;
  } const cases[] = {
      {"another database moved over it (a restore, a deploy)",
       [&] {
         copyOf("jet4/jk-testV2000.mdb", "shop.mdb");
         copyOf("jet4/jk-indexTestV2000.mdb", "other.mdb");
       },
       [&] { fs::rename(scratch_.path() / "other.mdb", database); }},
      {"a link re-pointed at another file",
       [&] {
         copyOf("jet4/jk-testV2000.mdb", "real.mdb");
         copyOf("jet4/jk-indexTestV2000.mdb", "other.mdb");
         fs::create_symlink(scratch_.path() / "real.mdb", database);
       },
       [&] {
         fs::remove(database);
         fs::create_symlink(other, database);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    // This is taken before the compaction, while other.mdb still has its own name. In the first
    // case the rename then puts exactly these bytes under shop.mdb.
    const std::string otherBefore = Read(fs::exists(other) ? other : database);
    // Only the link case makes real.mdb; an empty string marks its absence and skips the check
    // below.
    const std::string realBefore = fs::exists(scratch_.path() / "real.mdb") ? Read(scratch_.path() / "real.mdb") : "";
    auto outcome = CompactDatabaseFileExplained(database, "", Meddling(c.meddle));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.reason, "the file was replaced during the compaction");
    EXPECT_EQ(Read(database), otherBefore) << "the file now under the name was written";
    if (!realBefore.empty()) {
      EXPECT_EQ(Read(scratch_.path() / "real.mdb"), realBefore);
    }
    EXPECT_TRUE(TempDirIsEmpty());
    // remove accepts a name that does not exist, and takes away a link rather than its target, so
    // one loop clears up after both cases.
    for (const char* name : {"shop.mdb", "other.mdb", "real.mdb"}) fs::remove(scratch_.path() / name);
  }
}

TEST_F(CompactFile, EveryNameOfTheFileSeesTheCompactedDatabase) {
  const fs::path database = copyOf("jet4/jk-testV2000.mdb");
  const fs::path secondName = scratch_.path() / "second.mdb";
  // Both names share one inode. Replacing the database by a rename would leave the second name on
  // the old data and drop the link count to 1, so the checks below hold only if the same file is
  // rewritten.
  fs::create_hard_link(database, secondName);
  const auto before = fs::file_size(database);
  ASSERT_TRUE(CompactDatabaseFile(database, ""));
  EXPECT_LT(fs::file_size(secondName), before);
  EXPECT_EQ(Read(secondName), Read(database));
  EXPECT_EQ(fs::hard_link_count(database), 2u);
}

// While the engine writes the copy, it lies in a folder of this process's
// own that no other user can enter.
TEST_F(CompactFile, TheCopyIsMadeInAPrivateFolder) {
  const fs::path database = copyOf("jet4/jk-testV2000.mdb");
  std::vector<fs::path> seen;
  auto outcome = CompactDatabaseFileExplained(database, "", Meddling([&] {
    const std::string folder = morvane::core::GetTempDirectory();
    struct stat info {};
    // A fatal assertion here leaves only the lambda, and the compaction goes on. The folder is
    // then not listed, and the later check that one file was seen fails.
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());
    // For a path that ends in a slash, the first parent_path only drops the slash and the second
    // one goes up a level.
    EXPECT_EQ(fs::path(folder).parent_path().parent_path(), scratch_.path() / "tmp");
    for (const auto& entry : fs::directory_iterator(folder)) seen.push_back(entry.path());
  }));
  ASSERT_TRUE(outcome.ok) << outcome.reason;
  ASSERT_EQ(seen.size(), 1u) << "the copy";
  EXPECT_TRUE(seen.front().filename().string().starts_with("~AC"));
  EXPECT_TRUE(TempDirIsEmpty());
}

}  // namespace
