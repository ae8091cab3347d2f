/*
 * Shuffles a 256-byte table by the key, then draws from it the key stream that is XORed over the
 * data.
 */
#include "rc4.h"

#include <utility>

namespace morvane::jet {

Rc4::Rc4(std::span<const std::uint8_t> key) {
  for (int k = 0; k < 256; ++k) state_[k] = static_cast<std::uint8_t>(k);
  std::uint8_t j = 0;
  for (int k = 0; k < 256; ++k) {
    // The 8-bit sum wraps at 256, and a short key repeats: with four bytes, k = 5 uses key[1].
    j = static_cast<std::uint8_t>(j + state_[k] + key[k % key.size()]);
    std::swap(state_[k], state_[j]);
  }
}

void Rc4::apply(std::span<std::uint8_t> data) {
  for (auto& byte : data) {
    // Both positions persist between calls, so successive calls continue one stream.
    i_ = static_cast<std::uint8_t>(i_ + 1);
    j_ = static_cast<std::uint8_t>(j_ + state_[i_]);
    std::swap(state_[i_], state_[j_]);
    byte ^= state_[static_cast<std::uint8_t>(state_[i_] + state_[j_])];
  }
}

void applyRc4(std::uint32_t key, std::span<std::uint8_t> data) {
  const std::uint8_t keyBytes[4] = {static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8),
                                    static_cast<std::uint8_t>(key >> 16),
                                    static_cast<std::uint8_t>(key >> 24)};
  // A fresh cipher restarts the stream for each buffer.
  Rc4 cipher(keyBytes);
  cipher.apply(data);
}

}  // namespace morvane::jet
