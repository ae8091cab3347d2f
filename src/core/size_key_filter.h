#ifndef MORVANE_CORE_SIZE_KEY_FILTER_H
#define MORVANE_CORE_SIZE_KEY_FILTER_H

// The rule of the size box (the search threshold in megabytes): each typed
// character is filtered so that typing alone gives a plain decimal number:
// digits with at most one point, no run of zeros typed onto a lone "0", and a
// "0" supplied before a point typed into an empty box. The rule looks only at
// the box's whole text before the character goes in, never at the caret or
// the selection ("0" typed before the "5" of "5" gives "05").

#include <string_view>

namespace morvane::core {

enum class SizeKeyAction {
  LetThrough,                      // the box inserts the character as usual
  Discard,                         // the character is dropped
  ClearThenLetThrough,             // the box's text is emptied, then the character goes in
  ReplaceSelectionWithZeroPoint,   // the character is dropped and "0." replaces the selection
};

// The character code of backspace, which reaches the box as a character.
inline constexpr char32_t kBackspace = 8;

// Requires: `wholeText` is the box's text before the key; `key` the typed
// character. Promises:
//   backspace   "0": ClearThenLetThrough; else LetThrough
//   "1" to "9"  "0": ClearThenLetThrough; else LetThrough
//   "0"         "0": Discard; else LetThrough
//   "."         text holds ".": Discard; empty text: ReplaceSelectionWithZeroPoint;
//               else LetThrough
//   anything else, control characters included: Discard
SizeKeyAction FilterSizeKey(std::string_view wholeText, char32_t key);

}  // namespace morvane::core

#endif
