#ifndef MORVANE_CORE_ERROR_TEXT_H
#define MORVANE_CORE_ERROR_TEXT_H

#include <string>

namespace morvane::core {

// The text of the window's error box for an error whose message is
// `message` (UTF-8): a full stop is added when the last character's code is
// higher than that of "." (a letter, a digit, a Chinese character), and not
// after ".", "!", ")", a blank, or an empty message.
std::string ErrorBoxText(std::string message);

}  // namespace morvane::core

#endif
