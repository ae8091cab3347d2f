/*
 * Exercises three file operations on real files in scratch directories: creating uniquely named
 * temporary files, replacing a database's content from a copy, and locking a database against
 * other holders. The replacement tests share a fixture with one target and one replacement, and
 * count directory entries afterwards to find leftovers. Failures are provoked with file modes, a
 * file size limit and competing locks, and after a failed replacement the target must still hold
 * its old content.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "fixtures.h"
#include "platform/database_lock.h"
#include "platform/safe_replace.h"
#include "platform/temp_file.h"

namespace {

namespace fs = std::filesystem;
using namespace morvane::platform;
using morvane::testing::ScratchDir;

void Write(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A file that is missing and one that is empty both come back as "", so this cannot prove that a
// file exists.
std::string Read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The {} is a default-constructed directory_iterator, which is the end position. Subdirectories
// count as one entry each.
size_t EntriesIn(const fs::path& directory) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(directory), {}));
}

TEST(TempFile, NamesTakeThePrefixAndUpToFourHexDigitsAndAreCreated) {
  ScratchDir scratch;
  std::string directory = scratch.path().string() + "/";
  std::string first = CreateTempFile(directory, "~ACP");
  std::string second = CreateTempFile(directory, "~ACP");
  // The scratch path goes into the pattern literally, so characters with a meaning in a regex get
  // a backslash first: "/tmp/a.b/" becomes "/tmp/a\.b/". Of the prefix "~ACP" only the first three
  // characters appear in the name.
  const std::regex form(std::regex_replace(directory, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                        R"(~AC[0-9A-F]{1,4}\.TMP)");
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_TRUE(std::regex_match(second, form)) << second;
  // The first file still exists when the second name is chosen, so the same name cannot be given
  // twice.
  EXPECT_NE(first, second);
  EXPECT_TRUE(fs::is_regular_file(first));
  EXPECT_EQ(fs::file_size(first), 0u);
}

TEST(TempFile, NoDirectoryGivesNoName) {
  EXPECT_EQ(CreateTempFile("/nonexistent-morvane-dir/", "~ACP"), "");
}

TEST(TempFile, DirectoryComesFromTmpdirAndEndsInASeparator) {
  const char* saved = std::getenv("TMPDIR");
  // The value is copied because the setenv calls below may invalidate the pointer from getenv;
  // afterwards that pointer is only tested for null.
  std::string restore = saved ? saved : "";
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(TempDirectory(), "/var/tmp/");
  setenv("TMPDIR", "/var/tmp/", 1);
  EXPECT_EQ(TempDirectory(), "/var/tmp/");
  unsetenv("TMPDIR");
  EXPECT_EQ(TempDirectory(), "/tmp/");
  if (saved) setenv("TMPDIR", restore.c_str(), 1);
}

// Each test starts with exactly two entries in the scratch directory, the target and the
// replacement. The expected count of 2 in the tests rests on this.
class Replace : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = scratch_.path() / "shop.mdb";
    replacement_ = scratch_.path() / "copy.tmp";
    Write(target_, "old database content");
    Write(replacement_, "new");
  }
  ScratchDir scratch_;
  fs::path target_, replacement_;
};

TEST_F(Replace, NewContentKeepsModeAndExtendedAttributes) {
  chmod(target_.c_str(), 0640);
  // Not every file system takes user attributes, so the attribute is checked later only if it
  // could be set here.
  bool haveXattr = setxattr(target_.c_str(), "user.morvane.test", "kept", 4, 0) == 0;
  ReplaceFileContents(replacement_, target_);
  EXPECT_EQ(Read(target_), "new");
  // The replacement is copied from, not moved, so it must still be there with its content.
  EXPECT_EQ(Read(replacement_), "new");
  struct stat st {};
  stat(target_.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (haveXattr) {
    char value[16] = {};
    EXPECT_EQ(getxattr(target_.c_str(), "user.morvane.test", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
  }
  EXPECT_EQ(EntriesIn(scratch_.path()), 2u);  // nothing left beside it
}

TEST_F(Replace, ALinkKeepsPointingAtTheReplacedFile) {
  fs::path link = scratch_.path() / "link.mdb";
  fs::create_symlink(target_, link);
  ReplaceFileContents(replacement_, link);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Read(target_), "new");
}

TEST_F(Replace, ReadOnlyFileStaysUntouchedWhoeverRunsThis) {
  // Root may open a file of mode 0444 for writing, so the refusal cannot rely on an open that
  // fails.
  chmod(target_.c_str(), 0444);
  EXPECT_THROW(ReplaceFileContents(replacement_, target_), ReplaceError);
  EXPECT_EQ(Read(target_), "old database content");
  EXPECT_EQ(EntriesIn(scratch_.path()), 2u);
}

// A disk that fills while the new content is written: provoked with a file
// size limit, which fails the write as a full disk would.
TEST_F(Replace, WriteFailingHalfwayLeavesTheOriginalWhole) {
  Write(replacement_, std::string(64 * 1024, 'x'));
  // Going past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write fail with an error instead.
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit limited = saved;
  // Only the soft limit is lowered, since an unprivileged process could not raise the hard limit
  // again. The 65536 bytes of new content fail after 4096.
  limited.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &limited);
  EXPECT_THROW(ReplaceFileContents(replacement_, target_), ReplaceError);
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(Read(target_), "old database content");
  EXPECT_EQ(EntriesIn(scratch_.path()), 2u);
}

TEST(DatabaseLock, RefusesADatabaseOpenElsewhere) {
  ScratchDir scratch;
  fs::path database = scratch.path() / "shop.mdb";
  Write(database, "content");
  { DatabaseLock free(database); }  // nobody else: taken and released

  struct Case {
    const char* name;
    std::function<int()> holdElsewhere;  // returns a descriptor to close after
  } const cases[] = {
      {"flock", [&] {
         int fd = open(database.c_str(), O_RDONLY);
         // A flock belongs to the open file description, so this descriptor conflicts with the one
         // DatabaseLock opens even though both are in one process.
         flock(fd, LOCK_EX);
         return fd;
       }},
      {"record lock", [&] {
         int fd = open(database.c_str(), O_RDWR);
         struct flock lock {};
         lock.l_type = F_WRLCK;
         lock.l_whence = SEEK_SET;
         lock.l_start = 0;
         lock.l_len = 1;
         // A plain F_SETLK lock belongs to the process and would not conflict here; an F_OFD_SETLK
         // lock belongs to the open file description and does. It needs l_pid to be 0, which the
         // empty braces above give.
         fcntl(fd, F_OFD_SETLK, &lock);
         return fd;
       }},
      {"locked .ldb", [&] {
         Write(scratch.path() / "shop.ldb", "");
         int fd = open((scratch.path() / "shop.ldb").c_str(), O_RDONLY);
         flock(fd, LOCK_SH);
         return fd;
       }},
      {".laccdb listing a user", [&] {
         // The length is given because the text holds zero bytes: 4 for "PC01", 4 zeros and 5 for
         // "admin" make 13. Without it the string would end after "PC01".
         Write(scratch.path() / "shop.laccdb", std::string("PC01\0\0\0\0admin", 13));
         return -1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = c.holdElsewhere();
    EXPECT_THROW(DatabaseLock lock(database), LockError);
    if (fd >= 0) close(fd);
    fs::remove(scratch.path() / "shop.ldb");
    fs::remove(scratch.path() / "shop.laccdb");
    // Taking the lock now also shows that the refused attempt left nothing locked behind.
    EXPECT_NO_THROW(DatabaseLock lock(database));
  }

  // A lock file with no user in it (all zeros) does not stand in the way.
  Write(scratch.path() / "shop.ldb", std::string(64, '\0'));
  EXPECT_NO_THROW(DatabaseLock lock(database));
}

TEST(DatabaseLock, HoldsTheDatabaseAgainstOthers) {
  ScratchDir scratch;
  fs::path database = scratch.path() / "shop.mdb";
  Write(database, "content");
  DatabaseLock lock(database);
  int other = open(database.c_str(), O_RDWR);
  // LOCK_NB makes a conflict return at once; without it the test would wait for ever on a lock
  // held by its own process.
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  struct flock write {};
  write.l_type = F_WRLCK;
  write.l_whence = SEEK_SET;
  // l_start and l_len are both 0, which means the whole file, so a conflicting lock on any byte is
  // enough to refuse this.
  EXPECT_NE(fcntl(other, F_OFD_SETLK, &write), 0);
  close(other);
}

TEST(DatabaseLock, MissingDatabaseIsRefused) {
  EXPECT_THROW(DatabaseLock lock("/nonexistent-morvane/shop.mdb"), LockError);
}

}  // namespace
