/*
 * Tables of inputs and expected results pin down the text rules for error messages and memo
 * contents: closing punctuation, line splitting, appending, and cutting at a byte limit.
 */
#include <gtest/gtest.h>

#include "core/error_text.h"
#include "core/memo_text.h"

namespace {

using namespace morvane::core;

// Only the last character counts: letters, digits and "/" lie above "." and get one added, while
// "!", ")", "," and a blank lie below and do not. A final "." is not above itself, so it is never
// doubled.
TEST(ErrorBoxText, FullStopOnlyAfterACharacterAboveTheFullStop) {
  struct Case {
    const char* message;
    const char* shown;
  } const cases[] = {
      {"", ""},
      {"Disk full", "Disk full."},
      {"I/O error 42", "I/O error 42."},
      {"Done.", "Done."},
      {"Stop!", "Stop!"},
      {"(see above)", "(see above)"},
      {"trailing blank ", "trailing blank "},
      {"a path/", "a path/."},  // "/" comes after "." in the code table
      {"a comma,", "a comma,"},
      {"文件", "文件."},
      {"Cannot open file \"/db/a.mdb\". Permission denied", "Cannot open file \"/db/a.mdb\". Permission denied."},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorBoxText(c.message), c.shown) << c.message;
}

// A newline ends a line rather than starting another, so "a" and "a\n" are both one line, and "\n"
// is one empty line.
TEST(MemoText, LinesByTheMemoRule) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  } const cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"\n", {""}},
      {"a\n\nb\n", {"a", "", "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MemoLines(c.text), c.lines) << c.text;
    EXPECT_EQ(CountMemoLines(c.text), c.lines.size()) << c.text;
  }
}

TEST(MemoText, AppendingALine) {
  EXPECT_EQ(MemoAppendSuffix("", "x"), "x\n");
  EXPECT_EQ(MemoAppendSuffix("a\n", "x"), "x\n");
  // Text without a final newline gets one before the new line and none after, giving "a\nx".
  EXPECT_EQ(MemoAppendSuffix("a", "x"), "\nx");
}

TEST(MemoText, TruncationNeverSplitsACharacter) {
  const std::string chinese = "数据库";  // three bytes a character
  EXPECT_EQ(TruncateUtf8(chinese, 9), chinese);
  // Byte 8 falls inside the third character, so the cut moves back to 6.
  EXPECT_EQ(TruncateUtf8(chinese, 8), "数据");
  EXPECT_EQ(TruncateUtf8(chinese, 6), "数据");
  EXPECT_EQ(TruncateUtf8(chinese, 2), "");
  EXPECT_EQ(TruncateUtf8("abc", 2), "ab");
}

}  // namespace
