#include "core/size_key_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane::core {
namespace {

struct KeyCase {
  std::string text;
  char32_t key;
  SizeKeyAction action;
};

TEST(FilterSizeKey, FollowsTheKeyTable) {
  using A = SizeKeyAction;
  const KeyCase cases[] = {
      {"0", kBackspace, A::ClearThenLetThrough},
      {"20", kBackspace, A::LetThrough},
      {"", kBackspace, A::LetThrough},
      {"0", '7', A::ClearThenLetThrough},  // "0" then "7" gives "7"
      {"0.", '5', A::LetThrough},
      {"20", '1', A::LetThrough},
      {"", '9', A::LetThrough},
      {"0", '0', A::Discard},  // "0" then "0" stays "0"
      {"5", '0', A::LetThrough},  // the caret is not looked at: "05" is possible
      {"", '0', A::LetThrough},
      {"00", '0', A::LetThrough},  // only the lone "0" is guarded
      {"20", '.', A::LetThrough},
      {"20.", '.', A::Discard},
      {".", '.', A::Discard},
      {"", '.', A::ReplaceSelectionWithZeroPoint},
      {"0", '.', A::LetThrough},
      {"20", 'a', A::Discard},
      {"20", ',', A::Discard},
      {"20", '-', A::Discard},
      {"20", ' ', A::Discard},
      {"20", U'５', A::Discard},  // a full-width digit is not a digit here
      {"20", 3, A::Discard},   // Ctrl+C
      {"20", 22, A::Discard},  // Ctrl+V
      {"20", 24, A::Discard},  // Ctrl+X
      {"20", 26, A::Discard},  // Ctrl+Z
      {"0", 13, A::Discard},   // Enter
  };
  for (const KeyCase& c : cases)
    EXPECT_EQ(FilterSizeKey(c.text, c.key), c.action) << '"' << c.text << "\" key " << static_cast<unsigned>(c.key);
}

}  // namespace
}  // namespace morvane::core
