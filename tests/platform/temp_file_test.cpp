// Temporary files: the designed names, and the private folder they are made
// in, which no other user can read or claim and which a killed process's
// successor clears away.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>

#include "fixtures.h"
#include "platform/temp_file.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace morvane::platform;
using morvane::testing::ScratchDir;
using morvane::testing::writeFile;

TEST(TempFile, NamesTakeThePrefixAndUpToFourHexDigitsAndAreCreatedPrivate) {
  ScratchDir scratch;
  std::string directory = scratch.path().string() + "/";
  std::string first = CreateTempFile(directory, "~ACP");
  std::string second = CreateTempFile(directory, "~ACP");
  // The scratch path enters the pattern as literal text: each regex metacharacter gets a
  // backslash, so a "." in the path matches only a dot. The form then expects "~AC", the first
  // three characters of the prefix passed in.
  const std::regex form(std::regex_replace(directory, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                        R"(~AC[0-9A-F]{1,4}\.TMP)");
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_TRUE(std::regex_match(second, form)) << second;
  EXPECT_NE(first, second);
  EXPECT_TRUE(fs::is_regular_file(first));
  EXPECT_EQ(fs::file_size(first), 0u);
  struct stat info {};
  stat(first.c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(TempFile, NoDirectoryGivesNoName) {
  EXPECT_EQ(CreateTempFile("/nonexistent-morvane-dir/", "~ACP"), "");
}

// Runs with TMPDIR pointing at a scratch folder and no private folder made
// yet; leaves none behind.
class WithTmpdir : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* saved = std::getenv("TMPDIR");
    // Copied into a string, because the setenv below may invalidate the pointer getenv returned.
    saved_ = saved ? std::optional<std::string>(saved) : std::nullopt;
    // The private folder is kept for the whole process, so one made earlier has to go before the
    // next PrivateTempDirectory() call can make one under the new TMPDIR.
    RemovePrivateTempDirectory();
    setenv("TMPDIR", scratch_.path().c_str(), 1);
  }
  void TearDown() override {
    RemovePrivateTempDirectory();
    if (saved_) setenv("TMPDIR", saved_->c_str(), 1);
    else unsetenv("TMPDIR");
  }
  ScratchDir scratch_;
  std::optional<std::string> saved_;
};

TEST_F(WithTmpdir, DirectoryComesFromTmpdirAndEndsInASeparator) {
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(TempDirectory(), "/var/tmp/");
  setenv("TMPDIR", "/var/tmp/", 1);
  EXPECT_EQ(TempDirectory(), "/var/tmp/");
  unsetenv("TMPDIR");
  EXPECT_EQ(TempDirectory(), "/tmp/");
}

TEST_F(WithTmpdir, PrivateFolderIsOursAloneAndGoesWithItsFiles) {
  const std::string folder = PrivateTempDirectory();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(std::regex_match(folder, std::regex(".*/morvane-[A-Za-z0-9]{6}/"))) << folder;
  // The folder ends in "/", so the first parent_path() only drops that separator and the second
  // drops the folder's name: "/s/morvane-ab12cd/" gives "/s/morvane-ab12cd", then "/s".
  EXPECT_EQ(fs::path(folder).parent_path().parent_path(), scratch_.path());
  EXPECT_EQ(PrivateTempDirectory(), folder) << "one folder for the process";
  struct stat info {};
  // lstat does not follow a symbolic link, so a link to a directory would fail the S_ISDIR check.
  ASSERT_EQ(lstat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(info.st_uid, geteuid());

  const std::string file = CreateTempFile(folder, "~ACP");
  ASSERT_FALSE(file.empty());
  // With a file inside, the folder can only go if its contents are deleted too.
  writeFile(file, "rows of a database");
  RemovePrivateTempDirectory();
  EXPECT_FALSE(fs::exists(folder));
  const std::string next = PrivateTempDirectory();
  EXPECT_FALSE(next.empty());
  EXPECT_NE(next, folder);
}

TEST_F(WithTmpdir, StaleFoldersOfOursAreRemovedAndNothingElse) {
  const fs::path tmp = scratch_.path();
  const std::string own = PrivateTempDirectory();

  // "dead01" has the six letters and digits of a real folder name and nobody holds a lock on it,
  // which is what marks it as stale.
  fs::create_directory(tmp / "morvane-dead01");
  writeFile(tmp / "morvane-dead01" / "~AC12.TMP", "a killed compaction's copy");
  fs::create_directory(tmp / "morvane-live01");
  // A flock lock belongs to the open file description, so opening the folder again and locking it
  // conflicts even within this process. The test can therefore stand in for another live process,
  // as long as this descriptor stays open until after the checks.
  const int liveHolder = open((tmp / "morvane-live01").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(liveHolder, LOCK_EX | LOCK_NB), 0);
  fs::create_directory(tmp / "morvane-other");  // not a name we make
  fs::create_directory(tmp / "elsewhere");
  writeFile(tmp / "elsewhere" / "keep.mdb", "kept");
  // The link's name has the right form, so only its being a link protects it; following it would
  // delete keep.mdb.
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "morvane-link01");
  std::optional<fs::path> othersFolder;
  // Only root can give a folder away. "nobody" also has six letters and the folder is unlocked, so
  // its owner is the only reason left to keep it.
  if (geteuid() == 0) {
    othersFolder = tmp / "morvane-nobody";
    fs::create_directory(*othersFolder);
    ASSERT_EQ(chown(othersFolder->c_str(), 65534, 65534), 0);
  }

  RemoveStaleTempDirectories();

  EXPECT_FALSE(fs::exists(tmp / "morvane-dead01"));
  EXPECT_TRUE(fs::exists(tmp / "morvane-live01")) << "a live process's folder";
  EXPECT_TRUE(fs::exists(own)) << "this process's own folder";
  EXPECT_TRUE(fs::exists(tmp / "morvane-other"));
  EXPECT_TRUE(fs::is_symlink(tmp / "morvane-link01"));
  EXPECT_TRUE(fs::exists(tmp / "elsewhere" / "keep.mdb"));
  if (othersFolder) EXPECT_TRUE(fs::exists(*othersFolder)) << "another user's folder";
  close(liveHolder);
}

}  // namespace
