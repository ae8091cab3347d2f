#ifndef MORVANE_JET_JET_PAGE_ENCODING_H
#define MORVANE_JET_JET_PAGE_ENCODING_H

#include "encryption/page_codec.h"

namespace morvane::jet {

// Jet 3 and Jet 4's page encoding: each page RC4-coded with the header's
// encoding key XOR the page number (as four little-endian bytes). It hides
// nothing from anyone who has the file (the key is in its header) and needs
// no password.
class JetPageEncoding : public PageCodec {
 public:
  // Requires: a key that is not 0.
  explicit JetPageEncoding(std::uint32_t encodingKey) : key_(encodingKey) {}

  void decode(PageNumber number, std::span<std::uint8_t> page) const override;
  void encode(PageNumber number, std::span<std::uint8_t> page) const override { decode(number, page); }

 private:
  std::uint32_t key_;
};

}  // namespace morvane::jet

#endif
