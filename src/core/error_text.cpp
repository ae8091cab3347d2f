#include "error_text.h"

namespace morvane::core {

std::string ErrorBoxText(std::string message) {
  if (message.empty()) return message;
  // The last byte of a multi-byte UTF-8 character is always 0x80 or above,
  // so it compares above "." exactly as the whole character would.
  if (static_cast<unsigned char>(message.back()) > '.') message += '.';
  return message;
}

}  // namespace morvane::core
