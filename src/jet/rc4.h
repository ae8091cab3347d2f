#ifndef MORVANE_JET_RC4_H
#define MORVANE_JET_RC4_H

#include <array>
#include <cstdint>
#include <span>

namespace morvane::jet {

// The RC4 stream cipher, which Jet uses twice: with a fixed key to mask part
// of the header page, and with the database's encoding key to encode pages.
// RC4 is its own inverse, so one routine both encodes and decodes.
class Rc4 {
 public:
  // Requires: a key of 1 to 256 bytes.
  explicit Rc4(std::span<const std::uint8_t> key);

  // XORs `data` in place with the next data.size() bytes of the key stream.
  void apply(std::span<std::uint8_t> data);

 private:
  std::array<std::uint8_t, 256> state_{};
  std::uint8_t i_ = 0;
  std::uint8_t j_ = 0;
};

// Applies RC4 keyed by the four little-endian bytes of `key` to `data`.
void applyRc4(std::uint32_t key, std::span<std::uint8_t> data);

}  // namespace morvane::jet

#endif
