// A run over a folder in which some databases are damaged: a repair that
// loses anything says so everywhere, keeps the damaged original, and shows
// in the exit status; --no-repair, --backup and --dry-run do what they say.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli_process.h"
#include "damage.h"
#include "fixtures.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using morvane::testing::CliRun;
using morvane::testing::CliSetting;
using morvane::testing::damageDatabase;
using morvane::testing::DamageKind;
using morvane::testing::fileContents;
using morvane::testing::fixturesDir;
using morvane::testing::runCli;
using morvane::testing::ScratchDir;

// Expected when a repair lost data and no file failed, in a dry run too; the --no-repair run
// below, where files fail, ends with 1.
constexpr int kRepairedWithLoss = 3;

// Three databases start as copies of one fixture: one stays sound, one is cut short and one has a
// data page zeroed. Run() works on their folder, and original_ holds their bytes for comparison
// afterwards.
class LossyRepair : public ::testing::Test {
 protected:
  void SetUp() override {
    MORVANE_REQUIRE_FIXTURES();
    fs::create_directories(output_.path() / "tmp");
    for (const auto& [name, kind] : std::vector<std::pair<std::string, std::optional<DamageKind>>>{
             {"sound.mdb", std::nullopt}, {"cut.mdb", DamageKind::TruncateFile}, {"zeroed.mdb", DamageKind::ZeroDataPage}}) {
      const fs::path copy = folder_.copyIn(fixturesDir() / "jet4" / "jk-testV2000.mdb", name);
      if (kind) damageDatabase(copy, *kind);
      // A mode that a newly made file would hardly get by default, so the test can tell that the
      // kept original carries it over.
      chmod(copy.c_str(), 0640);
      // Taken after the damage: the original that a repair must keep is the damaged file, not the
      // fixture.
      original_[name] = fileContents(copy);
    }
  }

  CliRun Run(std::vector<std::string> args) const {
    // Puts the fixed part in front: Run({"--json"}) becomes run FOLDER --min-mb 0 --json. The
    // minimum of 0 keeps these small files in the run.
    args.insert(args.begin(), {"run", folder_.path().string(), "--min-mb", "0"});
    return runCli(args, {output_.path(), {{"LC_ALL", "C"}, {"TMPDIR", (output_.path() / "tmp").string()}}});
  }

  // The names in the folder, apart from the three databases.
  std::vector<std::string> Others() const {
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(folder_.path()))
      if (!original_.count(entry.path().filename().string())) others.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted.
    std::sort(others.begin(), others.end());
    return others;
  }

  // Compares with the bytes after SetUp's damage; a name that is not one of the three throws from
  // at().
  bool Unchanged(const std::string& name) const { return fileContents(folder_.path() / name) == original_.at(name); }

  ScratchDir folder_, output_;
  std::map<std::string, std::string> original_;
};

TEST_F(LossyRepair, ARepairThatLosesKeepsTheOriginalAndSaysSo) {
  const CliRun run = Run({});
  EXPECT_EQ(run.exitStatus, kRepairedWithLoss) << run.out << run.err;
  for (const char* name : {"cut.mdb", "zeroed.mdb"}) {
    SCOPED_TRACE(name);
    const std::string path = (folder_.path() / name).string();
    const std::size_t line = run.out.find("] repaired " + path + ": ");
    ASSERT_NE(line, std::string::npos) << run.out;
    // The rest of this file's line, so that the loss and the kept path below cannot be found in
    // another file's line.
    const std::string text = run.out.substr(line, run.out.find('\n', line) - line);
    EXPECT_NE(text.find("; lost: "), std::string::npos) << text;
    const std::size_t kept = text.find("; the original is kept as ");
    ASSERT_NE(kept, std::string::npos) << text;
    // The path runs to the end of the line; text added after it would become part of the file name
    // here.
    const fs::path keptPath = text.substr(kept + std::string("; the original is kept as ").size());
    EXPECT_EQ(keptPath.parent_path(), folder_.path());
    EXPECT_TRUE(keptPath.filename().string().starts_with(std::string(name) + ".damaged-")) << keptPath;
    EXPECT_EQ(fileContents(keptPath), original_.at(name)) << "the kept original is not the original";
    struct stat keptInfo {}, databaseInfo {};
    stat(keptPath.c_str(), &keptInfo);
    stat(path.c_str(), &databaseInfo);
    // 07777 leaves the permission bits and drops the file type.
    EXPECT_EQ(keptInfo.st_mode & 07777, 0640u);
    EXPECT_EQ(keptInfo.st_uid, databaseInfo.st_uid);
    EXPECT_EQ(keptInfo.st_gid, databaseInfo.st_gid);
    EXPECT_FALSE(Unchanged(name));
  }
  EXPECT_NE(run.out.find("] compacted " + (folder_.path() / "sound.mdb").string()), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("compacted: 1  repaired: 2  failed: 0  skipped: 0"), std::string::npos) << run.out;
  ASSERT_EQ(Others().size(), 2u) << "nothing but the two kept originals is left beside them";

  // The folder now holds five files, but the summary counts three: the two kept originals are
  // still damaged, and taking them up would show as repairs and a status of 3.
  const CliRun json = Run({"--json"});
  EXPECT_EQ(json.exitStatus, 0) << "the repaired copies compact again, losing nothing: " << json.out;
  EXPECT_NE(json.out.find("\"summary\":{\"compacted\":3,\"repaired\":0,\"repairedWithLoss\":0,\"failed\":0"),
            std::string::npos)
      << json.out;
  EXPECT_EQ(Others().size(), 2u) << "the kept originals were not taken up by the default mask";
}

TEST_F(LossyRepair, JsonSaysPerTableWhatWasLost) {
  const CliRun run = Run({"--json"});
  EXPECT_EQ(run.exitStatus, kRepairedWithLoss) << run.err;
  EXPECT_NE(run.out.find("\"result\":\"repaired\""), std::string::npos) << run.out;
  // The zeroed page held both rows of Table1, hence 0 kept and 2 lost. The closing bracket in the
  // text makes it the only table listed for that file.
  EXPECT_NE(run.out.find("\"lost\":[{\"table\":\"Table1\",\"rowsKept\":0,\"rowsLost\":2,\"valuesEmptied\":0,"
                         "\"indexesRebuilt\":true,\"tableLost\":false}]"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"keptOriginal\":\"" + (folder_.path() / "zeroed.mdb.damaged-").string()),
            std::string::npos)
      << run.out;
  // Lossy repairs are counted within repaired, not beside it: two files give 2 and 2.
  EXPECT_NE(run.out.find("\"repaired\":2,\"repairedWithLoss\":2,\"failed\":0"), std::string::npos) << run.out;
}

TEST_F(LossyRepair, NoRepairLeavesEveryDamagedFileAsItIs) {
  const CliRun run = Run({"--no-repair"});
  EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
  for (const char* name : {"cut.mdb", "zeroed.mdb"}) {
    EXPECT_TRUE(Unchanged(name)) << name;
    EXPECT_NE(run.out.find("] failed " + (folder_.path() / name).string() + ": damaged: "), std::string::npos)
        << run.out;
  }
  EXPECT_NE(run.out.find("faults; run without --no-repair to repair it, the original is kept"), std::string::npos);
  // The option holds back repairs only; the sound database is still compacted.
  EXPECT_FALSE(Unchanged("sound.mdb"));
  EXPECT_TRUE(Others().empty());
}

TEST_F(LossyRepair, BackupKeepsEveryOriginalAtItsPathUnderTheFolder) {
  ScratchDir backups;
  const CliRun run = Run({"--backup", backups.path().string()});
  EXPECT_EQ(run.exitStatus, kRepairedWithLoss) << run.out << run.err;
  // Joined as strings because the folder's path is absolute, and the path operator / would then
  // drop the backup directory: /b and /tmp/f must give /b/tmp/f.
  const fs::path mirrored = backups.path().string() + fs::canonical(folder_.path()).string();
  for (const auto& [name, bytes] : original_) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fileContents(mirrored / name), bytes);
    EXPECT_FALSE(Unchanged(name));
  }
  EXPECT_TRUE(Others().empty()) << "with --backup the originals are kept there only";
}

TEST_F(LossyRepair, DryRunSaysWhatTheRunWouldDoAndChangesNothing) {
  const CliRun run = Run({"--dry-run"});
  // The status is the one the real run would end with, though nothing has been lost yet.
  EXPECT_EQ(run.exitStatus, kRepairedWithLoss) << run.out << run.err;
  for (const char* name : {"cut.mdb", "zeroed.mdb"}) {
    const std::size_t line = run.out.find("] would repair " + (folder_.path() / name).string() + ": ");
    ASSERT_NE(line, std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" rows", line), std::string::npos) << run.out;
  }
  for (const auto& entry : original_) EXPECT_TRUE(Unchanged(entry.first)) << entry.first;
  EXPECT_TRUE(Others().empty());
}

}  // namespace
