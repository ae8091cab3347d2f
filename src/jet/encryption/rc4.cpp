// OpenSSL 3 keeps RC4 out of its default provider (EVP_rc4 needs the legacy
// one, which an installation may lack) but still has the plain functions.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "encryption/rc4.h"

#include <openssl/rc4.h>

namespace morvane::jet {

Rc4::Rc4(std::span<const std::uint8_t> key) : state_(std::make_unique<RC4_KEY>()) {
  RC4_set_key(state_.get(), static_cast<int>(key.size()), key.data());
}

Rc4::~Rc4() = default;

void Rc4::apply(std::span<std::uint8_t> data) { RC4(state_.get(), data.size(), data.data(), data.data()); }

void applyRc4(std::uint32_t key, std::span<std::uint8_t> data) {
  const std::uint8_t keyBytes[4] = {static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8),
                                    static_cast<std::uint8_t>(key >> 16),
                                    static_cast<std::uint8_t>(key >> 24)};
  Rc4 cipher(keyBytes);
  cipher.apply(data);
}

}  // namespace morvane::jet
