/*
 * Checks which decimal separator UserDecimalSeparator takes from the environment. The fixture
 * clears the locale variables before each test and restores them after, so each test begins with
 * none set and adds them one at a time.
 */
#include "platform/locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"

namespace morvane::platform {
namespace {

// Sets the locale variables for one test and puts them back afterwards.
class LocaleEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  void TearDown() override {
    // saved_ runs parallel to kVariables; an empty optional means the variable was unset, which
    // differs from set to an empty string.
    for (std::size_t i = 0; i < std::size(kVariables); ++i) {
      if (saved_[i]) setenv(kVariables[i], saved_[i]->c_str(), 1);
      else unsetenv(kVariables[i]);
    }
  }
  static constexpr const char* kVariables[] = {"LC_ALL", "LC_NUMERIC", "LANG", "LOCPATH"};
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(LocaleEnvironment, PointWhenNoUsableLocaleIsNamed) {
  EXPECT_EQ(UserDecimalSeparator(), '.');
  setenv("LANG", "C.UTF-8", 1);
  EXPECT_EQ(UserDecimalSeparator(), '.');
  // A locale that does not exist must fall back to the point, not fail.
  setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
  EXPECT_EQ(UserDecimalSeparator(), '.');
}

TEST_F(LocaleEnvironment, ReadsTheRadixOfTheNamedLocaleEachTime) {
  // A German locale, compiled for this test where no one is installed.
  testing::ScratchDir scratch;
  const std::string compile = "localedef -i de_DE -f UTF-8 '" + (scratch.path() / "de_DE.UTF-8").string() +
                              "' >/dev/null 2>&1";
  if (std::system(compile.c_str()) != 0) GTEST_SKIP() << "localedef could not build de_DE.UTF-8";
  // LOCPATH makes the C library look for the compiled locale in the scratch directory. The
  // variables change between the calls below, so a remembered answer would fail.
  setenv("LOCPATH", scratch.path().c_str(), 1);

  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(UserDecimalSeparator(), ',');
  setenv("LC_NUMERIC", "C", 1);  // LC_NUMERIC before LANG
  EXPECT_EQ(UserDecimalSeparator(), '.');
  setenv("LC_ALL", "de_DE.UTF-8", 1);  // LC_ALL before both
  EXPECT_EQ(UserDecimalSeparator(), ',');
}

}  // namespace
}  // namespace morvane::platform
