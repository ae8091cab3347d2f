#include "encryption/jet_page_encoding.h"

#include "encryption/rc4.h"

namespace morvane::jet {

void JetPageEncoding::decode(PageNumber number, std::span<std::uint8_t> page) const {
  applyRc4(key_ ^ number, page);
}

}  // namespace morvane::jet
