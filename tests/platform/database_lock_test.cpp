// The lock a database is held by while it is read or compacted: refused when
// another program has it open, never waiting on anything, and holding the
// very file that was opened whatever becomes of its name.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "fixtures.h"
#include "platform/database_lock.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace morvane::platform;
using morvane::testing::fileContents;
using morvane::testing::ScratchDir;
using morvane::testing::writeFile;

TEST(DatabaseLock, RefusesADatabaseOpenElsewhere) {
  ScratchDir scratch;
  fs::path database = scratch.path() / "shop.mdb";
  writeFile(database, "content");
  { DatabaseLock free(database); }  // nobody else: taken and released

  struct Case {
    const char* name;
    std::function<int()> holdElsewhere;  // returns a descriptor to close after
  } const cases[] = {
      {"flock", [&] {
         int fd = open(database.c_str(), O_RDONLY);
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
         fcntl(fd, F_OFD_SETLK, &lock);
         return fd;
       }},
      {"locked .ldb", [&] {
         writeFile(scratch.path() / "shop.ldb", "");
         int fd = open((scratch.path() / "shop.ldb").c_str(), O_RDONLY);
         flock(fd, LOCK_SH);
         return fd;
       }},
      {".laccdb listing a user", [&] {
         writeFile(scratch.path() / "shop.laccdb", std::string("PC01\0\0\0\0admin", 13));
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
    EXPECT_NO_THROW(DatabaseLock lock(database));
  }

  // A lock file with no user in it (all zeros) does not stand in the way.
  writeFile(scratch.path() / "shop.ldb", std::string(64, '\0'));
  EXPECT_NO_THROW(DatabaseLock lock(database));
}

TEST(DatabaseLock, HoldsTheDatabaseAgainstOthers) {
  ScratchDir scratch;
  fs::path database = scratch.path() / "shop.mdb";
  writeFile(database, "content");
  DatabaseLock lock(database);
  int other = open(database.c_str(), O_RDWR);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  struct flock write {};
  write.l_type = F_WRLCK;
  write.l_whence = SEEK_SET;
  EXPECT_NE(fcntl(other, F_OFD_SETLK, &write), 0);
  close(other);
}

TEST(DatabaseLock, MissingDatabaseIsRefused) {
  EXPECT_THROW(DatabaseLock lock("/nonexistent-morvane/shop.mdb"), LockError);
}

// Things put where a database or its lock file should be that would make a
// plain open or read wait for ever, or read for minutes: each is refused at
// once (or, for a lock file of zeros too long to be one, read only as far as
// a lock file goes).
TEST(DatabaseLock, NothingPutInPlaceOfAFileMakesItWait) {
  ScratchDir scratch;
  const fs::path database = scratch.path() / "shop.mdb";
  const fs::path lockFile = scratch.path() / "shop.ldb";
  struct Case {
    const char* what;
    std::function<void()> make;
    bool refused;
  } const cases[] = {
      {"a named pipe as the lock file", [&] { mkfifo(lockFile.c_str(), 0600); }, true},
      {"the lock file leading to /dev/zero", [&] { fs::create_symlink("/dev/zero", lockFile); }, true},
      {"a sparse lock file of 8 GB", [&] {
         int fd = open(lockFile.c_str(), O_CREAT | O_WRONLY, 0600);
         ASSERT_EQ(ftruncate(fd, off_t{8} << 30), 0);
         close(fd);
       },
       false},
      {"a named pipe as the database", [&] {
         fs::remove(database);
         mkfifo(database.c_str(), 0600);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(database, "content");
    c.make();
    if (c.refused) {
      EXPECT_THROW(DatabaseLock lock(database), LockError);
    } else {
      EXPECT_NO_THROW(DatabaseLock lock(database));
    }
    fs::remove(lockFile);
    fs::remove(database);
  }
}

TEST(DatabaseLock, LockFilesAreLookedForBesideTheFileALinkLeadsTo) {
  ScratchDir scratch;
  fs::create_directory(scratch.path() / "data");
  const fs::path database = scratch.path() / "data" / "shop.mdb";
  writeFile(database, "content");
  writeFile(scratch.path() / "data" / "shop.ldb", std::string("PC01\0\0\0\0admin", 13));
  const fs::path link = scratch.path() / "shortcut.mdb";
  fs::create_symlink(database, link);
  EXPECT_THROW(DatabaseLock lock(link), LockError);

  // And beside the link's own name.
  fs::remove(scratch.path() / "data" / "shop.ldb");
  writeFile(scratch.path() / "shortcut.ldb", std::string("PC02\0\0\0\0clerk", 13));
  EXPECT_THROW(DatabaseLock lock(link), LockError);
  fs::remove(scratch.path() / "shortcut.ldb");
  DatabaseLock lock(link);
  EXPECT_EQ(lock.realPath(), fs::canonical(database).string());
}

TEST(DatabaseLock, KeepsHoldingTheFileItOpenedWhateverTheNameBecomes) {
  ScratchDir scratch;
  const fs::path database = scratch.path() / "shop.mdb";
  writeFile(database, "the locked database");
  DatabaseLock lock(database, DatabaseLock::Access::kReadWrite);
  EXPECT_TRUE(lock.isStillNamedBy(database));

  fs::rename(database, scratch.path() / "moved-aside.mdb");
  writeFile(database, "a database put in its place");
  EXPECT_FALSE(lock.isStillNamedBy(database));
  EXPECT_EQ(fileContents(lock.descriptorPath()), "the locked database");
  EXPECT_TRUE(lock.isStillNamedBy(scratch.path() / "moved-aside.mdb"));
}

}  // namespace
