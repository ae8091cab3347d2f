// --password-file of morvane-cli run and compact: a file of the user's own,
// one password a line, tried in order on each database that needs one; a
// file others may read is a usage error; no password ever shows in what the
// command prints.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli_process.h"
#include "fixtures.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using morvane::testing::CliRun;
using morvane::testing::CliSetting;
using morvane::testing::fileContents;
using morvane::testing::fixturesDir;
using morvane::testing::runCli;
using morvane::testing::ScratchDir;
using morvane::testing::writeFile;

// Passwords of the databases below, with some that open none of them.
const std::vector<std::string> kPasswords = {"Not Theirs ✓", "1234", "Qx7-also-wrong", "password"};
// Those of them no honest output could hold by chance ("1234" could be part
// of a size, "password" of a message).
const std::vector<std::string> kTelltales = {"Not Theirs ✓", "Qx7-also-wrong"};

class PasswordFileCli : public ::testing::Test {
 protected:
  void SetUp() override {
    MORVANE_REQUIRE_FIXTURES();
    fs::create_directories(tmp());
    fs::create_directories(tree());
    // An Office-encrypted ACE file, a Jet 4 file with a database password
    // and a plain file.
    copyIn("encrypted/je-db2013-enc.accdb", "a-encrypted.accdb");
    copyIn("jet4/mr-V2003-with-password.mdb", "b-password.accdb");
    copyIn("ace/jk-delTestV2010.accdb", "c-plain.accdb");
    std::string text;
    for (const std::string& password : kPasswords) text += password + "\n";
    writeFile(passwordFile(), text);
    chmod(passwordFile().c_str(), 0600);
  }

  fs::path tmp() const { return scratch_.path() / "tmp"; }
  fs::path tree() const { return scratch_.path() / "tree"; }
  fs::path passwordFile() const { return scratch_.path() / "passwords"; }
  void copyIn(const std::string& fixture, const std::string& name) const {
    fs::copy_file(fixturesDir() / fixture, tree() / name);
    fs::permissions(tree() / name, fs::perms::owner_write, fs::perm_options::add);
  }
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(tree()))
      files[entry.path().filename().string()] = fileContents(entry.path());
    return files;
  }
  CliRun run(const std::vector<std::string>& args) const {
    return runCli(args, CliSetting{scratch_.path(), {{"LC_ALL", "C"}, {"TMPDIR", tmp().string()}}});
  }
  // Requires: a finished run. Expects no password in anything it printed.
  static void expectNoPassword(const CliRun& done) {
    for (const std::string& password : kTelltales) {
      EXPECT_EQ(done.out.find(password), std::string::npos) << password;
      EXPECT_EQ(done.err.find(password), std::string::npos) << password;
    }
  }

  ScratchDir scratch_;
};

TEST_F(PasswordFileCli, RunCompactsEveryFileWithThePasswordThatOpensIt) {
  const auto before = contents();
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "lines");
    std::vector<std::string> args{"run", tree().string(), "--mask", "*.accdb", "--min-mb", "0", "--password-file",
                                  passwordFile().string()};
    if (json) args.push_back("--json");
    const CliRun done = run(args);
    EXPECT_EQ(done.exitStatus, 0) << done.out << done.err;
    expectNoPassword(done);
    EXPECT_TRUE(fs::is_empty(tmp())) << "temporary files left behind";
  }
  const auto after = contents();
  EXPECT_NE(after.at("a-encrypted.accdb"), before.at("a-encrypted.accdb"));
  for (const auto& [name, password] : std::map<std::string, std::string>{
           {"a-encrypted.accdb", "1234"}, {"b-password.accdb", "password"}, {"c-plain.accdb", ""}}) {
    std::vector<std::string> check{"check", (tree() / name).string()};
    if (!password.empty()) check.insert(check.end(), {"--password", password});
    const CliRun checked = run(check);
    EXPECT_EQ(checked.exitStatus, 0) << name << checked.out << checked.err;
  }
}

TEST_F(PasswordFileCli, ADatabaseNoPasswordOpensFailsAlone) {
  writeFile(passwordFile(), "Not Theirs ✓\n\r\n\nQx7-also-wrong\r\n");
  const auto before = contents();
  const CliRun done = run({"run", tree().string(), "--mask", "*.accdb", "--min-mb", "0", "--password-file",
                           passwordFile().string()});
  EXPECT_EQ(done.exitStatus, 1) << done.out << done.err;
  EXPECT_NE(done.out.find("none of the password file's passwords opens it"), std::string::npos) << done.out;
  expectNoPassword(done);
  const auto after = contents();
  EXPECT_EQ(after.at("a-encrypted.accdb"), before.at("a-encrypted.accdb"));
  EXPECT_EQ(after.at("b-password.accdb"), before.at("b-password.accdb"));
  EXPECT_NE(after.at("c-plain.accdb"), before.at("c-plain.accdb"));
}

TEST_F(PasswordFileCli, CompactTriesThePasswordsInPlaceAndForACopy) {
  const CliRun inPlace = run({"compact", (tree() / "a-encrypted.accdb").string(), (tree() / "b-password.accdb").string(),
                              "--password-file", passwordFile().string()});
  EXPECT_EQ(inPlace.exitStatus, 0) << inPlace.out << inPlace.err;
  expectNoPassword(inPlace);
  const fs::path copy = scratch_.path() / "copy.accdb";
  const CliRun toCopy = run({"compact", (tree() / "a-encrypted.accdb").string(), "--output", copy.string(),
                             "--password-file", passwordFile().string()});
  EXPECT_EQ(toCopy.exitStatus, 0) << toCopy.out << toCopy.err;
  expectNoPassword(toCopy);
  // The copy keeps the password that opened its source.
  EXPECT_EQ(run({"check", copy.string(), "--password", "1234"}).exitStatus, 0);
  EXPECT_EQ(run({"compact", copy.string(), "--password-file", passwordFile().string(), "--password", "1234"})
                .exitStatus,
            2);
}

// The file must be the user's own and unreadable by anyone else; otherwise
// nothing is compacted and the run ends as a usage error naming the file.
TEST_F(PasswordFileCli, AFileOthersMayReadIsAUsageError) {
  const auto before = contents();
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"readable by others", [&] { chmod(passwordFile().c_str(), 0604); }},
      {"readable by the group", [&] { chmod(passwordFile().c_str(), 0640); }},
      {"missing", [&] { fs::remove(passwordFile()); }},
      {"a directory",
       [&] {
         fs::remove(passwordFile());
         fs::create_directory(passwordFile());
       }},
      {"not UTF-8", [&] { writeFile(passwordFile(), "1234\n\xff\xfe\n"); }},
      {"another user's",
       [&] {
         if (geteuid() == 0) ASSERT_EQ(chown(passwordFile().c_str(), 65534, 65534), 0);
       }},
  };
  for (const Case& c : cases) {
    if (std::string(c.name) == "another user's" && geteuid() != 0) continue;  // only root can give a file away
    SCOPED_TRACE(c.name);
    fs::remove_all(passwordFile());
    writeFile(passwordFile(), "Qx7-also-wrong\n1234\npassword\n");
    chmod(passwordFile().c_str(), 0600);
    c.prepare();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"run", tree().string(), "--mask", "*.accdb", "--min-mb", "0", "--password-file",
                                   passwordFile().string()},
          std::vector<std::string>{"compact", (tree() / "a-encrypted.accdb").string(), "--password-file",
                                   passwordFile().string()}}) {
      const CliRun done = run(args);
      EXPECT_EQ(done.exitStatus, 2) << args[0] << done.out << done.err;
      EXPECT_NE(done.err.find(passwordFile().string()), std::string::npos) << done.err;
      expectNoPassword(done);
    }
    EXPECT_EQ(contents(), before);
  }
}

}  // namespace
