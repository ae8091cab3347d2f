#ifndef MORVANE_JET_RC4_H
#define MORVANE_JET_RC4_H

#include <cstdint>
#include <memory>
#include <span>

struct rc4_key_st;

namespace morvane::jet {

// The RC4 stream cipher, which Jet uses with a fixed key to mask part of the
// header page and with the database's encoding key to encode pages, and
// Office's RC4 CryptoAPI encryption with keys derived from the password.
// RC4 is its own inverse, so one routine both encodes and decodes. The
// cipher is OpenSSL's.
class Rc4 {
 public:
  // Requires: a key of 1 to 256 bytes.
  explicit Rc4(std::span<const std::uint8_t> key);
  ~Rc4();
  Rc4(const Rc4&) = delete;
  Rc4& operator=(const Rc4&) = delete;

  // XORs `data` in place with the next data.size() bytes of the key stream.
  void apply(std::span<std::uint8_t> data);

 private:
  std::unique_ptr<rc4_key_st> state_;
};

// Applies RC4 keyed by the four little-endian bytes of `key` to `data`.
void applyRc4(std::uint32_t key, std::span<std::uint8_t> data);

}  // namespace morvane::jet

#endif
