// morvane-cli run unattended over folders that other users can write to, and
// stopped as machines stop: what it must never do, whatever is put in its
// way (a name swapped or re-pointed, a pipe where a file should be, links
// that lead out of the tree or round it, a kill at any moment).

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cli_process.h"
#include "fixtures.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using morvane::testing::CliProcess;
using morvane::testing::CliRun;
using morvane::testing::CliSetting;
using morvane::testing::CliUser;
using morvane::testing::fileContents;
using morvane::testing::fixturesDir;
using morvane::testing::runCli;
using morvane::testing::ScratchDir;
using morvane::testing::writeFile;

constexpr CliUser kNobody{65534, 65534};

bool IsRoot() { return geteuid() == 0; }

// The lines of `text` that contain `part`.
std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class Unattended : public ::testing::Test {
 protected:
  void SetUp() override {
    MORVANE_REQUIRE_FIXTURES();
    fs::create_directories(tmp());
    // Other users run in these tests too: they need to reach their files.
    for (const fs::path& dir : {tree_.path(), outside_.path(), output_.path(), tmp()})
      fs::permissions(dir, fs::perms::all, fs::perm_options::replace);
    fs::permissions(tmp(), fs::perms::sticky_bit, fs::perm_options::add);
  }

  fs::path tmp() const { return output_.path() / "tmp"; }
  CliSetting Setting() const { return {output_.path(), {{"LC_ALL", "C"}, {"TMPDIR", tmp().string()}}}; }
  CliRun Run(const std::vector<std::string>& args) const { return runCli(args, Setting()); }

  // The run of `args`, which must end within `seconds`.
  CliRun RunWithin(const std::vector<std::string>& args, int seconds) const {
    CliProcess process(args, Setting());
    std::optional<CliRun> run = process.waitUpTo(seconds * 1000);
    EXPECT_TRUE(run) << "morvane-cli " << args.front() << " did not end within " << seconds << " s";
    return run ? *run : CliRun{};
  }

  fs::path CopyIn(const fs::path& dir, const std::string& fixture, const std::string& name) const {
    fs::create_directories((dir / name).parent_path());
    fs::copy_file(fixturesDir() / fixture, dir / name);
    fs::permissions(dir / name, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    return dir / name;
  }

  // Every regular file under `root` and its bytes.
  static std::map<fs::path, std::string> Contents(const fs::path& root) {
    std::map<fs::path, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.is_regular_file() && !entry.is_symlink()) contents[entry.path()] = fileContents(entry.path());
    return contents;
  }

  bool NothingTemporaryLeft() const {
    return fs::is_empty(tmp());
  }

  ScratchDir tree_, outside_, output_;
};

// A name with a blank at its start names that file, never the one without.
TEST_F(Unattended, ANameIsUsedExactlyAsGiven) {
  const fs::path database = CopyIn(tree_.path(), "jet4/jk-testV2000.mdb", "x.mdb");
  const std::string before = fileContents(database);
  writeFile(tree_.path() / " x.mdb", "not a database, named with a blank first");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"compact", (tree_.path() / " x.mdb").string()},
        std::vector<std::string>{"compact", " " + database.string()}}) {
    const CliRun run = Run(args);
    EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
    EXPECT_EQ(fileContents(database), before);
  }
  const fs::path list = output_.path() / "list.txt";
  writeFile(list, (tree_.path() / " x.mdb").string() + "\r\n");
  EXPECT_EQ(Run({"compact", "--list", list.string()}).exitStatus, 1);
  EXPECT_EQ(fileContents(database), before);
  EXPECT_EQ(fileContents(tree_.path() / " x.mdb"), "not a database, named with a blank first");
}

// A pipe or a device where a database or its lock file should be is refused
// at once by every command, never waited on.
TEST_F(Unattended, NoCommandWaitsOnAPipeOrADevice) {
  const fs::path database = tree_.path() / "x.mdb";
  const fs::path lockFile = tree_.path() / "x.ldb";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::vector<std::vector<std::string>> commands;
  };
  const std::string tree = tree_.path().string();
  const std::vector<Case> cases = {
      {"a named pipe as the database", [&] { mkfifo(database.c_str(), 0644); },
       {{"info", database}, {"check", database}, {"dump", database}, {"compact", database}}},
      {"a named pipe as its lock file",
       [&] {
         CopyIn(tree_.path(), "jet4/jk-testV2000.mdb", "x.mdb");
         mkfifo(lockFile.c_str(), 0644);
       },
       {{"compact", database}, {"run", tree, "--min-mb", "0"}, {"run", tree, "--min-mb", "0", "--dry-run"}}},
      {"its lock file leading to /dev/zero",
       [&] {
         CopyIn(tree_.path(), "jet4/jk-testV2000.mdb", "x.mdb");
         fs::create_symlink("/dev/zero", lockFile);
       },
       {{"compact", database}, {"run", tree, "--min-mb", "0"}, {"run", tree, "--min-mb", "0", "--dry-run"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    const std::map<fs::path, std::string> before = Contents(tree_.path());
    for (const auto& command : c.commands) {
      SCOPED_TRACE(command.front());
      const CliRun run = RunWithin(command, 30);
      EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
      EXPECT_EQ(Contents(tree_.path()), before);
    }
    fs::remove(database);
    fs::remove(lockFile);
  }
}

// Links lead the search out of the tree (not followed) and round it (each
// directory and each file taken once); a file that cannot be read is
// reported and the search goes on.
TEST_F(Unattended, LinksLeadNeitherOutOfTheTreeNorRoundItTwice) {
  CopyIn(tree_.path(), "jet4/jk-testV2000.mdb", "a.mdb");
  fs::create_hard_link(tree_.path() / "a.mdb", tree_.path() / "a-again.mdb");
  CopyIn(outside_.path(), "jet4/jk-testV2003.mdb", "outside/b.mdb");
  fs::create_directory_symlink(outside_.path() / "outside", tree_.path() / "to-outside");
  fs::create_symlink(outside_.path() / "outside" / "b.mdb", tree_.path() / "b-link.mdb");
  // A ladder: two links to the next level at each of twelve levels.
  constexpr int kLevels = 12;
  for (int level = 0; level < kLevels; ++level) {
    const fs::path here = tree_.path() / "ladder" / ("L" + std::to_string(level));
    fs::create_directories(here);
    for (const char* name : {"x", "y"}) fs::create_directory_symlink("../L" + std::to_string(level + 1), here / name);
  }
  CopyIn(tree_.path(), "jet3/jk-testV1997.mdb", "ladder/L" + std::to_string(kLevels) + "/top.mdb");
  const std::map<fs::path, std::string> outsideBefore = Contents(outside_.path());

  const CliRun run = Run({"run", tree_.path().string(), "--min-mb", "0"});
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  EXPECT_EQ(CountOf(run.out, "] compacted "), 2u) << run.out;
  EXPECT_EQ(CountOf(run.out, "top.mdb"), 1u) << run.out;
  EXPECT_EQ(CountOf(run.out, "] skipped " + (tree_.path() / "a").string()), 1u) << run.out;
  EXPECT_NE(run.out.find(": the same file as " + tree_.path().string()), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("skipped " + (tree_.path() / "b-link.mdb").string() +
                         ": a link that leads outside the searched folder"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(Contents(outside_.path()), outsideBefore) << "a file outside the tree was written";

  const CliRun following = Run({"run", tree_.path().string(), "--min-mb", "0", "--follow-links"});
  EXPECT_EQ(following.exitStatus, 0) << following.out << following.err;
  EXPECT_NE(Contents(outside_.path()), outsideBefore) << "--follow-links did not reach outside";
  EXPECT_TRUE(NothingTemporaryLeft());
}

TEST_F(Unattended, AFileThatCannotBeReadIsReportedAndTheSearchGoesOn) {
  CopyIn(tree_.path(), "jet4/jk-testV2000.mdb", "a-first.mdb");
  CopyIn(tree_.path(), "jet4/jk-testV2003.mdb", "c-last.mdb");
  writeFile(tree_.path() / "b-unreadable.mdb", "private");
  fs::permissions(tree_.path() / "b-unreadable.mdb", fs::perms::none, fs::perm_options::replace);
  for (const char* name : {"a-first.mdb", "c-last.mdb"})
    fs::permissions(tree_.path() / name, fs::perms::all, fs::perm_options::replace);
  CliSetting setting = Setting();
  if (IsRoot()) setting.user = kNobody;  // root reads every file
  const CliRun run = runCli({"run", tree_.path().string(), "--min-mb", "0"}, setting);
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  EXPECT_EQ(CountOf(run.out, "] compacted "), 2u) << run.out << run.err;
  EXPECT_NE(run.out.find("skipped " + (tree_.path() / "b-unreadable.mdb").string() + ": cannot open it"),
            std::string::npos)
      << run.out;
}

// The service user of the systemd example: a member of the databases' group,
// owner of none of them, compacts them; each keeps its owner, group and mode.
TEST_F(Unattended, AGroupMemberCompactsAnotherOwnersDatabase) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to make files of another owner";
  constexpr gid_t kGroup = 23456;
  const fs::path share = tree_.path() / "share";
  fs::create_directory(share);
  const fs::path database = CopyIn(share, "jet4/jk-testV2000.mdb", "shop.mdb");
  const auto before = fs::file_size(database);
  ASSERT_EQ(chown(share.c_str(), kNobody.uid, kGroup), 0);
  ASSERT_EQ(chmod(share.c_str(), 02775), 0);
  ASSERT_EQ(chown(database.c_str(), kNobody.uid, kGroup), 0);
  ASSERT_EQ(chmod(database.c_str(), 0664), 0);

  CliSetting setting = Setting();
  setting.user = CliUser{23457, kGroup};
  const CliRun run = runCli({"compact", database.string()}, setting);
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  struct stat info {};
  ASSERT_EQ(stat(database.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kNobody.uid);
  EXPECT_EQ(info.st_gid, kGroup);
  EXPECT_EQ(info.st_mode & 07777, 0664u);
  EXPECT_LT(fs::file_size(database), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(share), {}), 1) << "something left beside the database";
}

// Root runs over a tree in which another user owns a folder; that user
// swaps their database's name back and forth between their own file and a
// link to a file of root's outside the tree, as fast as they can, while the
// run compacts. Root's file must never be written.
TEST_F(Unattended, ASwappedNameNeverLeadsRootToWriteAnotherFile) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to run the other user";
  const fs::path victim = CopyIn(outside_.path(), "jet4/jk-testV2003.mdb", "root-only.mdb");
  const std::string victimBefore = fileContents(victim);
  const fs::path users = tree_.path() / "user";
  fs::create_directory(users);
  const fs::path keep = CopyIn(users, "jet4/jk-testV2000.mdb", "keep.db");
  for (const fs::path& path : {users, keep}) ASSERT_EQ(chown(path.c_str(), kNobody.uid, kNobody.gid), 0);
  const std::string script = "cd '" + users.string() + "' && while :; do "
                             "cp keep.db x.new; mv -f x.new x.mdb; "
                             "ln -sfn '" + victim.string() + "' x.lnk; mv -Tf x.lnk x.mdb; done";
  const pid_t attacker = fork();
  ASSERT_GE(attacker, 0);
  if (attacker == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody.gid, kNobody.gid, kNobody.gid) != 0 ||
        setresuid(kNobody.uid, kNobody.uid, kNobody.uid) != 0)
      _exit(127);
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int round = 0; round < 25; ++round) {
    Run({"run", tree_.path().string(), "--min-mb", "0", "--mask", "*.mdb"});
    ASSERT_EQ(fileContents(victim), victimBefore) << "root's file outside the tree was written, round " << round;
  }
  kill(attacker, SIGKILL);
  waitpid(attacker, nullptr, 0);
}

// Killed at any moment of an in-place compaction, the database is, at once or
// after `recover`, its original or its verified compacted copy, byte for
// byte; and nothing temporary is left once the next command has run.
TEST_F(Unattended, AKillAtAnyMomentLeavesTheOriginalOrTheCopy) {
  const fs::path original = CopyIn(outside_.path(), "jet4/jk-testV2003.mdb", "original.mdb");
  const fs::path reference = outside_.path() / "compacted.mdb";
  ASSERT_EQ(Run({"compact", original.string(), "--output", reference.string()}).exitStatus, 0);
  const std::string originalBytes = fileContents(original), compactedBytes = fileContents(reference);
  ASSERT_NE(originalBytes, compactedBytes);

  const fs::path database = tree_.path() / "shop.mdb";
  const auto started = std::chrono::steady_clock::now();
  writeFile(database, originalBytes);
  ASSERT_EQ(Run({"compact", database.string()}).exitStatus, 0);
  const auto fullRun = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

  std::mt19937 random(20261217);
  std::map<std::string, int> outcomes;
  for (int kill = 0; kill < 24; ++kill) {
    writeFile(database, originalBytes);
    CliProcess process({"compact", database.string()}, Setting());
    // Some kills land after the end, so that both outcomes are seen.
    usleep(static_cast<useconds_t>(random() % (fullRun.count() * 13 / 10 + 1)));
    process.send(SIGKILL);
    process.wait();
    const CliRun recovery = Run({"recover", database.string()});
    EXPECT_EQ(recovery.exitStatus, 0) << recovery.out << recovery.err;
    const std::string now = fileContents(database);
    EXPECT_TRUE(now == originalBytes || now == compactedBytes) << "kill " << kill << ": neither the original nor the copy";
    outcomes[now == originalBytes ? "original" : "compacted"]++;
    EXPECT_EQ(std::distance(fs::directory_iterator(tree_.path()), {}), 1) << "a journal or copy left beside it";
    EXPECT_TRUE(NothingTemporaryLeft()) << "kill " << kill;
  }
  std::printf("after 24 kills: %d original, %d compacted\n", outcomes["original"], outcomes["compacted"]);
}

}  // namespace
