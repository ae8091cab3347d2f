// The window's password file, $XDG_CONFIG_HOME/morvane/passwords (or
// ~/.config/morvane/passwords): its passwords are used when it is the
// user's own regular file that group and others cannot read; any other file
// there is refused with a message naming it and never a password; no file
// means no passwords and no message.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/password_file.h"
#include "fixtures.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using morvane::core::ReadWindowPasswords;
using morvane::core::WindowPasswordFilePath;
using morvane::testing::ScratchDir;
using morvane::testing::writeFile;

// Sets an environment variable for a test's length (unset: nothing).
class ScopedEnvironment {
 public:
  // The old value is copied before the change, as setenv may invalidate the pointer from getenv.
  // Only the pointer to the name is kept, so the name must outlive the object; string literals do.
  ScopedEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  }
  // A variable that was not set before is removed again, not left as an empty string. Nested
  // objects undo their changes in reverse order, so two for the same variable restore correctly.
  ~ScopedEnvironment() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }
  // A copy would restore the variable a second time, possibly after someone else had changed it.
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

const char* const kSecret = "Sécret-Ω 42";

// What lies at the password file's place, and what the window makes of it.
struct PlaceCase {
  // Also becomes the test's name suffix, so it must be unique and made only of letters, digits and
  // underscores.
  const char* name;
  std::function<void(const fs::path& file)> make;  // nothing: no file
  std::vector<std::string> passwords;
  const char* refusal;  // a part of the message; "" when none
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const PlaceCase& c, std::ostream* out) { *out << c.name; }

// chmod sets the mode exactly, whatever the umask made of the new file. A failed assertion ends
// only this helper, not the test that called it.
void privateFile(const fs::path& file, const std::string& text, mode_t mode = 0600) {
  writeFile(file, text);
  ASSERT_EQ(chmod(file.c_str(), mode), 0);
}

class WindowPasswordFile : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(WindowPasswordFile, IsUsedOnlyWhenItIsTheUsersOwnAndPrivate) {
  ScratchDir scratch;
  const ScopedEnvironment config("XDG_CONFIG_HOME", scratch.path().string());
  const fs::path file = scratch.path() / "morvane" / "passwords";
  // Checked before anything is read, so that a wrong path stops the test instead of reading the
  // passwords of whoever runs it.
  ASSERT_EQ(WindowPasswordFilePath(), file.string());
  fs::create_directories(file.parent_path());
  if (GetParam().make) GetParam().make(file);

  const morvane::core::WindowPasswords read = ReadWindowPasswords();
  EXPECT_EQ(read.passwords, GetParam().passwords);
  // An empty string has the terminator as its first character, which counts as false: no refusal
  // is expected. Otherwise the message must hold the reason and the path, but not the secret.
  if (*GetParam().refusal) {
    EXPECT_NE(read.refusal.find(GetParam().refusal), std::string::npos) << read.refusal;
    EXPECT_NE(read.refusal.find(file.string()), std::string::npos) << read.refusal;
    EXPECT_EQ(read.refusal.find(kSecret), std::string::npos) << read.refusal;
  } else {
    EXPECT_EQ(read.refusal, "");
  }
}

// "Private" shows how lines are read: the carriage return is dropped, the blank line is skipped,
// and the last line counts without a newline. 0640 and 0604 each add a single read bit to 0600. In
// "NotUtf8" the first line is valid, yet no password is expected, so one bad line refuses the
// whole file. A dangling link is refused, unlike a missing file.
INSTANTIATE_TEST_SUITE_P(
    Window, WindowPasswordFile,
    ::testing::Values(
        PlaceCase{"NoFile", nullptr, {}, ""},
        PlaceCase{"Private",
                  [](const fs::path& f) { privateFile(f, std::string("first\r\n\n") + kSecret + "\nlast"); },
                  {"first", kSecret, "last"},
                  ""},
        PlaceCase{"GroupReadable", [](const fs::path& f) { privateFile(f, kSecret, 0640); }, {}, "group or others"},
        PlaceCase{"OthersReadable", [](const fs::path& f) { privateFile(f, kSecret, 0604); }, {}, "group or others"},
        PlaceCase{"NotUtf8", [](const fs::path& f) { privateFile(f, std::string(kSecret) + "\nbad \xff\n"); }, {},
                  "line 2 is not UTF-8"},
        PlaceCase{"Directory", [](const fs::path& f) { fs::create_directory(f); }, {}, "not a regular file"},
        PlaceCase{"DanglingLink", [](const fs::path& f) { fs::create_symlink(f.parent_path() / "gone", f); }, {},
                  "cannot read"},
        PlaceCase{"LinkToAPrivateFile",
                  [](const fs::path& f) {
                    // The private mode is on the target, not on the link, so this passes only if
                    // the link is followed before the file is judged.
                    privateFile(f.parent_path() / "real", kSecret);
                    fs::create_symlink(f.parent_path() / "real", f);
                  },
                  {kSecret},
                  ""}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

TEST(WindowPasswordFile, RefusesAFileOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  ScratchDir scratch;
  const ScopedEnvironment config("XDG_CONFIG_HOME", scratch.path().string());
  const fs::path file = scratch.path() / "morvane" / "passwords";
  fs::create_directories(file.parent_path());
  // The file is private and regular before it changes hands, so its owner is the only thing left
  // to object to. Root can read it regardless, so the refusal does not come from a failed open.
  privateFile(file, kSecret);
  ASSERT_EQ(chown(file.c_str(), 4242, 4242), 0);
  const morvane::core::WindowPasswords read = ReadWindowPasswords();
  EXPECT_TRUE(read.passwords.empty());
  EXPECT_NE(read.refusal.find("does not belong to the user"), std::string::npos) << read.refusal;
}

// Where the window looks: $XDG_CONFIG_HOME when it is an absolute path,
// else ~/.config.
TEST(WindowPasswordFile, LooksUnderHomeWhenXdgConfigHomeIsNotAbsolute) {
  ScratchDir scratch;
  const ScopedEnvironment home("HOME", scratch.path().string());
  const fs::path file = scratch.path() / ".config" / "morvane" / "passwords";
  fs::create_directories(file.parent_path());
  privateFile(file, kSecret);
  // Unset, empty and relative values must all lead to the same file under HOME.
  for (const std::optional<std::string>& config : {std::optional<std::string>(), std::optional<std::string>(""),
                                                   std::optional<std::string>("relative/dir")}) {
    const ScopedEnvironment xdg("XDG_CONFIG_HOME", config);
    EXPECT_EQ(WindowPasswordFilePath(), file.string()) << config.value_or("(unset)");
    EXPECT_EQ(ReadWindowPasswords().passwords, std::vector<std::string>{kSecret});
  }
  // With neither variable there is no place to look: the path is empty, and reading gives no
  // passwords and no message, as for a missing file.
  const ScopedEnvironment noHome("HOME", std::nullopt);
  const ScopedEnvironment xdg("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(WindowPasswordFilePath(), "");
  EXPECT_TRUE(ReadWindowPasswords().passwords.empty());
  EXPECT_EQ(ReadWindowPasswords().refusal, "");
}

}  // namespace
