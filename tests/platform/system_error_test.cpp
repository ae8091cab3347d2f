/*
 * Checks the exact text for two known error numbers and one unknown, then the form of the texts
 * for 1 to 133.
 */
#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace morvane::platform {
namespace {

TEST(SystemErrorMessage, GivesTheEnglishTextWithoutATrailingFullStop) {
  EXPECT_EQ(SystemErrorMessage(EACCES), "Permission denied");
  EXPECT_EQ(SystemErrorMessage(ENOENT), "No such file or directory");
  EXPECT_EQ(SystemErrorMessage(123456), "Unknown error 123456");
  for (int e = 1; e < 134; ++e) {
    const std::string text = SystemErrorMessage(e);
    // Stops the test before back() is called on an empty string.
    ASSERT_FALSE(text.empty()) << e;
    EXPECT_NE(text.back(), '.') << e;
    EXPECT_NE(text.back(), ' ') << e;
  }
}

}  // namespace
}  // namespace morvane::platform
