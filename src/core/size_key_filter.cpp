/*
 * Sorts the key by a chain of early returns; a lone "0" is special to backspace and digits alone.
 */
#include "core/size_key_filter.h"

namespace morvane::core {

SizeKeyAction FilterSizeKey(std::string_view wholeText, char32_t key) {
  const bool loneZero = wholeText == "0";
  // With "0" in the box, typing "7" empties it first, giving "7" and not "07".
  if (key == kBackspace || (key >= '1' && key <= '9'))
    return loneZero ? SizeKeyAction::ClearThenLetThrough : SizeKeyAction::LetThrough;
  if (key == '0') return loneZero ? SizeKeyAction::Discard : SizeKeyAction::LetThrough;
  if (key == '.') {
    if (wholeText.find('.') != std::string_view::npos) return SizeKeyAction::Discard;
    if (wholeText.empty()) return SizeKeyAction::ReplaceSelectionWithZeroPoint;
    return SizeKeyAction::LetThrough;
  }
  return SizeKeyAction::Discard;
}

}  // namespace morvane::core
