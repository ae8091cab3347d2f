// Bad input through the command line: files that are no Jet or ACE
// database, or only part of one, the password-protected database without its
// password, and an ACE database under Office encryption without its. Each must end in one clear line on standard error, exit status
// 1, nothing on standard output, no crash, and the file as it was.
// A row that cannot be read is met only as dump comes to it: what it printed
// before stays, the document left unfinished.

#include <gtest/gtest.h>

#include <random>

#include "cli_process.h"
#include "damage.h"
#include "fixtures.h"
#include "test_files.h"

namespace morvane::testing {
namespace {

namespace fs = std::filesystem;

std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// Runs `command` (info, dump or check) on `file` and expects the clean
// refusal described at the top of this file.
void expectCleanError(const std::string& command, const fs::path& file, std::vector<std::string> extra = {}) {
  std::string before = fileContents(file);
  std::vector<std::string> args{command, file.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  CliRun run = runCli(args);
  SCOPED_TRACE(command + " " + file.filename().string());
  EXPECT_EQ(run.signal, 0) << "killed by signal " << run.signal;
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  EXPECT_EQ(run.out, "") << "output passed off as good";
  auto lines = run.errLines();
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_NE(lines[0].find(file.filename().string()), std::string::npos)
      << "the message does not name the file: " << lines[0];
  EXPECT_EQ(fileContents(file), before) << "the file was changed";
}

const std::vector<std::string> kCommands{"info", "dump", "check"};

TEST(BadInput, FilesThatAreNoJetDatabase) {
  ScratchDir scratch;
  std::vector<fs::path> files;
  auto make = [&](const std::string& name, const std::string& bytes) {
    files.push_back(scratch.path() / name);
    writeFile(files.back(), bytes);
  };
  make("empty.mdb", "");
  make("ten-bytes.mdb", "0123456789");
  make("random.mdb", randomBytes(64 * 1024, 1));
  make("text.mdb", std::string(5000, 'x') + "\nnot a database\n");
  files.push_back(scratch.copyIn(MORVANE_CLI, "program.mdb"));
  if (haveFixtures()) {
    // The header page of a real Jet 4 database, then noise: it looks like a
    // database until the catalog is read.
    auto jet4 = fixtureFiles("jet4");
    ASSERT_FALSE(jet4.empty());
    make("jet4-header-then-noise.mdb", fileContents(jet4.front()).substr(0, 4096) + randomBytes(7 * 4096, 2));
  }
  for (const auto& file : files)
    for (const auto& command : kCommands) expectCleanError(command, file);
}

// Office-encrypted ACE databases without their password: every command
// refuses them, naming what is wrong (no password, and the scheme; or a
// password that is not theirs); compaction, in place or to a copy, writes
// nothing.
TEST(BadInput, OfficeEncryptedAceWithoutItsPasswordIsRefused) {
  MORVANE_REQUIRE_FIXTURES();
  struct EncryptedCase {
    const char* fixture;
    const char* scheme;
  };
  for (const EncryptedCase& c : {EncryptedCase{"ace/mr-agile-encrypted.accdb", "Office RC4 CryptoAPI encryption"},
                                 EncryptedCase{"encrypted/je-db2007-enc.accdb", "Office Agile encryption"}}) {
    SCOPED_TRACE(c.fixture);
    ScratchDir scratch;
    const auto copy = scratch.copyIn(fixturesDir() / c.fixture);
    const std::string noPassword = std::string("No password was given for a database under ") + c.scheme;
    const std::string wrongPassword = "Not a valid password.";
    const std::vector<std::pair<std::vector<std::string>, std::string>> attempts = {
        {{}, noPassword}, {{"--password", "wrong"}, wrongPassword}};
    for (const auto& [password, message] : attempts) {
      for (const auto& command : kCommands) {
        expectCleanError(command, copy, password);
        std::vector<std::string> args{command, copy.string()};
        args.insert(args.end(), password.begin(), password.end());
        EXPECT_NE(runCli(args).err.find(message), std::string::npos) << command;
      }
    }
    const std::string before = fileContents(copy);
    const auto output = scratch.path() / "copy.accdb";
    for (const auto& [password, message] : attempts) {
      for (std::vector<std::string> args : {std::vector<std::string>{"compact", copy.string()},
                                            std::vector<std::string>{"compact", copy.string(), "--output",
                                                                     output.string()}}) {
        args.insert(args.end(), password.begin(), password.end());
        CliRun run = runCli(args);
        EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
        EXPECT_NE((run.out + run.err).find(message), std::string::npos) << run.out << run.err;
      }
    }
    EXPECT_EQ(fileContents(copy), before);
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(scratch.path())) left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<fs::path>{copy}) << "compaction left a file behind";
  }
}

// dump prints rows as it reads them: a row damaged in a database's last
// table ends the output there, after the rows before it, which are those a
// sound copy prints; the document is left unfinished, and the error names
// the file and the row.
TEST(BadInput, DumpPrintsTheRowsBeforeADamagedOne) {
  MORVANE_REQUIRE_FIXTURES();
  for (const char* fixture : {"jet3/jk-test2V1997.mdb", "jet4/jk-testV2003.mdb"}) {
    for (const char* format : {"json", "csv"}) {
      SCOPED_TRACE(std::string(fixture) + " " + format);
      ScratchDir scratch;
      const auto sound = scratch.copyIn(fixturesDir() / fixture, "sound.mdb");
      const auto damaged = scratch.copyIn(fixturesDir() / fixture, "damaged.mdb");
      damageDatabase(damaged, DamageKind::BreakRowOffset);
      const CliRun whole = runCli({"dump", sound.string(), "--system", "--format", format});
      ASSERT_EQ(whole.exitStatus, 0) << whole.err;
      const std::string before = fileContents(damaged);
      const CliRun cut = runCli({"dump", damaged.string(), "--system", "--format", format});
      EXPECT_EQ(cut.signal, 0);
      EXPECT_EQ(cut.exitStatus, 1) << cut.err;
      const auto lines = cut.errLines();
      ASSERT_EQ(lines.size(), 1u) << cut.err;
      EXPECT_NE(lines[0].find("damaged.mdb"), std::string::npos) << lines[0];
      EXPECT_NE(lines[0].find(", row "), std::string::npos) << lines[0];
      // The system tables come first: their rows were printed before the
      // damaged user table was reached.
      EXPECT_GT(cut.out.size(), 1000u) << cut.out;
      EXPECT_LT(cut.out.size(), whole.out.size());
      EXPECT_EQ(cut.out, whole.out.substr(0, cut.out.size())) << "not the rows the sound copy begins with";
      EXPECT_EQ(fileContents(damaged), before);
    }
  }
}

// Two cuts: in the middle of the database, inside a page; and right after
// the header page, so that every page the header leads to is missing.
TEST(BadInput, EveryTruncatedDatabaseIsRefused) {
  MORVANE_REQUIRE_FIXTURES();
  for (const char* dir : {"jet3", "jet4", "ace"}) {
    for (const auto& file : fixtureFiles(dir)) {
      if (file.filename() == "mr-agile-encrypted.accdb") continue;  // refused, without its password, before its length matters
      ScratchDir scratch;
      auto halfway = scratch.copyIn(file, "halfway-" + file.filename().string());
      damageDatabase(halfway, DamageKind::TruncateFile);
      auto headerOnly = scratch.copyIn(file, "header-only-" + file.filename().string());
      fs::resize_file(headerOnly, fileContents(file)[0x14] == 0 ? 2048 : 4096);
      for (const auto& copy : {halfway, headerOnly})
        for (const auto& command : {"info", "dump"}) expectCleanError(command, copy);
      // check may list faults instead of refusing outright; it must not call
      // the file sound.
      for (const auto& copy : {halfway, headerOnly}) {
        CliRun run = runCli({"check", copy.string()});
        EXPECT_EQ(run.signal, 0) << copy;
        EXPECT_EQ(run.exitStatus, 1) << copy << "\n" << run.out << run.err;
        EXPECT_FALSE(run.out.empty() && run.err.empty()) << copy;
      }
    }
  }
}

class Password : public ::testing::Test {
 protected:
  void SetUp() override {
    MORVANE_REQUIRE_FIXTURES();
    file_ = scratch_.copyIn(fixturesDir() / "jet4" / "mr-V2003-with-password.mdb");
  }
  ScratchDir scratch_;
  fs::path file_;
};

TEST_F(Password, ReadsWithThePassword) {
  CliRun run = runCli({"dump", file_.string(), "--password", "password"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The values themselves are compared with other readers by
  // tests/tools/compare_readers.py; here: it is the database's JSON.
  EXPECT_EQ(run.out.rfind("{\"format\":\"Jet4\"", 0), 0u) << run.out.substr(0, 200);
}

TEST_F(Password, FailsCleanlyWithoutOrWithAWrongPassword) {
  for (const auto& command : kCommands) expectCleanError(command, file_);
  expectCleanError("dump", file_, {"--password", "wrong"});
  expectCleanError("dump", file_, {"--password", ""});
  expectCleanError("dump", file_, {"--password", "passwordx"});
}

}  // namespace
}  // namespace morvane::testing
