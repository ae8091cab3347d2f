#include "platform/system_error.h"

#include <locale.h>
#include <string.h>

namespace morvane::platform {

std::string SystemErrorMessage(int errnoValue) {
  // The C locale gives the English texts whatever locale the process runs
  // in; the window's platform messages are English.
  static const locale_t english = newlocale(LC_MESSAGES_MASK, "C", static_cast<locale_t>(0));
  std::string message = strerror_l(errnoValue, english);

  constexpr std::size_t kMaxBytes = 256;
  if (message.size() > kMaxBytes) {
    std::size_t cut = kMaxBytes;
    while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
    message.resize(cut);
  }
  while (!message.empty() && (static_cast<unsigned char>(message.back()) <= ' ' || message.back() == '.'))
    message.pop_back();
  return message;
}

}  // namespace morvane::platform
