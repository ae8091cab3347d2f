// Writing a compacted copy over a database through its descriptor, under a
// rollback journal: the file stays the same file, and a failure or a kill at
// any step leaves the original or the copy, never a mixture.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <random>

#include "fixtures.h"
#include "platform/overwrite_journal.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace morvane::platform;
using morvane::testing::fileContents;
using morvane::testing::ScratchDir;
using morvane::testing::writeFile;

// The same length and seed give the same bytes each time, so tests call this again for the
// expected content instead of keeping a copy.
std::string Noise(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::size_t EntriesIn(const fs::path& directory) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(directory), {}));
}

class Overwrite : public ::testing::Test {
 protected:
  // May be called again within a test: create_directory accepts a directory that is already there,
  // and both files are written anew. The copy sits in a folder of its own, so beside the database
  // only that folder is expected.
  void make(const std::string& original, const std::string& replacement) {
    database_ = scratch_.path() / "shop.mdb";
    copy_ = scratch_.path() / "copy" / "~AC1.TMP";
    fs::create_directory(copy_.parent_path());
    writeFile(database_, original);
    writeFile(copy_, replacement);
  }
  // Runs `body` with the database and the copy open, as the compaction holds them.
  void withOpenFiles(const std::function<void(int database, int copy)>& body) {
    const int database = open(database_.c_str(), O_RDWR);
    const int copy = open(copy_.c_str(), O_RDONLY);
    // A failed ASSERT returns from this helper alone, so the body does not run on a bad
    // descriptor.
    ASSERT_GE(database, 0);
    ASSERT_GE(copy, 0);
    body(database, copy);
    close(database);
    close(copy);
  }
  fs::path journal() const { return JournalPath(database_.string()); }

  ScratchDir scratch_;
  fs::path database_, copy_;
};

TEST_F(Overwrite, TheFileItselfTakesTheNewContentWhateverItsLength) {
  struct Case {
    const char* what;
    std::size_t originalLength, replacementLength;
  } const cases[] = {
      {"shorter", 3 << 20, 200000},
      {"longer", 4096, (2 << 20) + 17},
      {"empty original", 0, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make(Noise(c.originalLength, 1), Noise(c.replacementLength, 2));
    chmod(database_.c_str(), 0640);
    const bool haveXattr = setxattr(database_.c_str(), "user.morvane.test", "kept", 4, 0) == 0;
    // A second name for the same inode. Had the content been put in place by a rename, this name
    // would still show the old bytes.
    fs::create_hard_link(database_, scratch_.path() / "second-name.mdb");
    struct stat before {};
    stat(database_.c_str(), &before);

    withOpenFiles([&](int database, int copy) { OverwriteThroughJournal(database, database_, copy); });

    EXPECT_EQ(fileContents(database_), Noise(c.replacementLength, 2));
    EXPECT_EQ(fileContents(scratch_.path() / "second-name.mdb"), fileContents(database_));
    struct stat after {};
    stat(database_.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    if (haveXattr) {
      char value[8] = {};
      EXPECT_EQ(getxattr(database_.c_str(), "user.morvane.test", value, sizeof value), 4);
    }
    EXPECT_FALSE(fs::exists(journal()));
    // The next round links this name again, which would throw if it still existed.
    fs::remove(scratch_.path() / "second-name.mdb");
  }
}

// A full disk, provoked with a file size limit, which fails a write as a
// full disk would: while the journal is made (nothing touched yet), and
// while the copy is written over the database (written back from the journal).
TEST_F(Overwrite, AWriteFailingLeavesTheOriginalWholeAndNoJournal) {
  struct Case {
    const char* what;
    std::size_t originalLength, replacementLength;
  } const cases[] = {
      {"journal too large for the disk", 64 * 1024, 1024},
      {"copy too large for the disk", 8 * 1024, 64 * 1024},
  };
  std::signal(SIGXFSZ, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make(Noise(c.originalLength, 3), Noise(c.replacementLength, 4));
    withOpenFiles([&](int database, int copy) {
      struct rlimit saved {};
      getrlimit(RLIMIT_FSIZE, &saved);
      struct rlimit limited = saved;
      // With 16384 bytes allowed, a journal for 65536 bytes cannot be written, so the first case
      // fails before the database is touched. In the second the journal takes 64 + 8192 = 8256
      // bytes and fits, but the 65536-byte copy fails partway, when the original's bytes are
      // already overwritten. Writing those 8192 bytes back stays under the limit.
      limited.rlim_cur = 16 * 1024;
      setrlimit(RLIMIT_FSIZE, &limited);
      EXPECT_THROW(OverwriteThroughJournal(database, database_, copy), OverwriteError);
      // Lifted again inside the body, before later rounds write their larger files.
      setrlimit(RLIMIT_FSIZE, &saved);
    });
    EXPECT_EQ(fileContents(database_), Noise(c.originalLength, 3));
    EXPECT_FALSE(fs::exists(journal()));
  }
}

TEST_F(Overwrite, AJournalAlreadyThereStopsItBeforeAnythingIsWritten) {
  make("original", "copy");
  writeFile(journal(), "an earlier compaction's journal");
  withOpenFiles([&](int database, int copy) {
    EXPECT_THROW(OverwriteThroughJournal(database, database_, copy), OverwriteError);
  });
  EXPECT_EQ(fileContents(database_), "original");
  // The earlier journal must survive too, as it may hold the only whole copy of an original.
  EXPECT_EQ(fileContents(journal()), "an earlier compaction's journal");
}

// A process killed at each step of an overwrite leaves the database
// recoverable: after RecoverFromJournal it is the original, byte for byte,
// and no journal remains.
TEST_F(Overwrite, AKillAtAnyStepIsUndoneByRecovery) {
  // Three full mebibytes and 123 bytes, so the last chunk is a partial one. The replacement is
  // shorter, so before the cut the file holds the copy followed by the original's tail.
  const std::size_t originalLength = (3 << 20) + 123;  // four chunks
  const std::size_t replacementLength = (2 << 20) + 5;
  struct Case {
    const char* what;
    OverwriteStep step;
    // The child is killed at the first report of the step with at least this many bytes written: 1
    // picks the first report after any content, the full length picks the last.
    std::uint64_t afterBytes;  // for kContentWritten
  } const cases[] = {
      {"journal sealed", OverwriteStep::kJournalSealed, 0},
      {"first chunk of the copy written", OverwriteStep::kContentWritten, 1},
      {"whole copy written, not yet cut to length", OverwriteStep::kContentWritten, replacementLength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make(Noise(originalLength, 5), Noise(replacementLength, 6));
    // The overwrite runs in a child so that the kill ends only that process, and the parent can
    // then inspect the files it left.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int database = open(database_.c_str(), O_RDWR);
      const int copy = open(copy_.c_str(), O_RDONLY);
      try {
        OverwriteThroughJournal(database, database_, copy, [&](OverwriteStep step, std::uint64_t written) {
          // SIGKILL cannot be caught, so no handler, destructor or cleanup runs and the files stay
          // just as they were at this step.
          if (step == c.step && written >= c.afterBytes) raise(SIGKILL);
        });
      } catch (...) {
      }
      // Reached only if the step never came or the overwrite threw. _exit keeps the child from
      // going on with the parent's tests, and the normal exit then fails the WIFSIGNALED check.
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child was not stopped at the step";
    ASSERT_TRUE(fs::exists(journal()));

    const int database = open(database_.c_str(), O_RDWR);
    EXPECT_EQ(RecoverFromJournal(database, database_), Recovery::kRestored);
    close(database);
    EXPECT_EQ(fileContents(database_), Noise(originalLength, 5));
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_EQ(EntriesIn(scratch_.path()), 2u);  // the database and the copy's folder
  }
}

TEST_F(Overwrite, RecoveryDiscardsAnUnsealedJournalAndRefusesOnesItCannotTrust) {
  make(Noise(10000, 7), "copy");
  // A whole sealed journal, kept by a process killed right after sealing it.
  {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int database = open(database_.c_str(), O_RDWR);
      const int copy = open(copy_.c_str(), O_RDONLY);
      // The callback kills at the first step reported, whichever it is, so the journal is left in
      // place for the parent to read.
      OverwriteThroughJournal(database, database_, copy, [](OverwriteStep, std::uint64_t) { raise(SIGKILL); });
      _exit(0);
    }
    waitpid(child, nullptr, 0);
  }
  const std::string sealed = fileContents(journal());
  // A 64-byte header followed by the original's 10000 bytes. The cases below rely on this layout
  // for their offsets.
  ASSERT_EQ(sealed.size(), 64u + 10000u);

  // Each case alters the sealed journal in one way or replaces it outright. Offsets below 64
  // change the header, and 64 + 5000 lies in the middle of the saved content. Flipping a bit with
  // ^= 1 changes the byte whatever it held. Where recovers is false, the expected value is not
  // looked at.
  struct Case {
    const char* what;
    std::function<std::string()> journalContent;
    bool recovers;           // false: OverwriteError, everything left as it is
    Recovery expected;
  } const cases[] = {
      {"cut before its header", [] { return std::string(); }, true, Recovery::kDiscarded},
      {"unsealed", [&] { std::string j = sealed; j[20] = 0; return j; }, true, Recovery::kDiscarded},
      {"checksum wrong", [&] { std::string j = sealed; j[64 + 5000] ^= 1; return j; }, false, Recovery::kNoJournal},
      {"cut short", [&] { return sealed.substr(0, sealed.size() - 1); }, false, Recovery::kNoJournal},
      {"another file's", [&] { std::string j = sealed; j[32] ^= 1; return j; }, false, Recovery::kNoJournal},
      {"not a journal", [] { return std::string(100, 'x'); }, false, Recovery::kNoJournal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This text differs from what the journal saved, so a restore that should not have happened
    // would show.
    writeFile(database_, "the database as it is now");
    writeFile(journal(), c.journalContent());
    const int database = open(database_.c_str(), O_RDWR);
    if (c.recovers) {
      EXPECT_EQ(RecoverFromJournal(database, database_), c.expected);
      EXPECT_FALSE(fs::exists(journal()));
    } else {
      EXPECT_THROW(RecoverFromJournal(database, database_), OverwriteError);
      // Calling journalContent again builds the same bytes, so this compares with what was written
      // before the attempt.
      EXPECT_EQ(fileContents(journal()), c.journalContent());
    }
    close(database);
    // Holds for discarded journals as well: one that was never sealed means the overwrite had not
    // begun, so there is nothing to write back.
    EXPECT_EQ(fileContents(database_), "the database as it is now");
    fs::remove(journal());
  }
  // With the journal gone, recovery reports that there was none and does not throw.
  const int database = open(database_.c_str(), O_RDWR);
  EXPECT_EQ(RecoverFromJournal(database, database_), Recovery::kNoJournal);
  close(database);
}

}  // namespace
