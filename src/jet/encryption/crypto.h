#ifndef MORVANE_JET_CRYPTO_H
#define MORVANE_JET_CRYPTO_H

// The cryptographic primitives Office encryption is built from, all taken
// from OpenSSL's libcrypto: hashes, AES, Base64 and random bytes. Key
// schedules and the Office key derivations built on them live with the
// schemes (office_encryption.cpp).

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace morvane::jet {

// A hash algorithm by its Office name ("SHA1", "SHA256", "SHA384", "SHA512").
class HashAlgorithm {
 public:
  // Promises: the algorithm, or Error (Unsupported) for another name.
  static HashAlgorithm named(std::string_view name);
  const std::string& name() const { return name_; }
  std::size_t size() const;

  // Promises: the hash of the parts, one after the other.
  Bytes hash(std::initializer_list<ByteView> parts) const;
  // Promises: H_n, where H_0 = `start` and H_i+1 = hash(LE32(i), H_i): the
  // spin loop of Office's password key derivation.
  Bytes spin(Bytes start, std::uint32_t iterations) const;

 private:
  HashAlgorithm(std::string name, const void* md) : name_(std::move(name)), md_(md) {}
  std::string name_;
  const void* md_;  // an OpenSSL EVP_MD
};

// AES in CBC or ECB mode without padding, on whole 16-byte blocks.
enum class AesMode { Cbc, Ecb };

// Requires: a key of 16, 24 or 32 bytes; `data` a whole number of blocks; an
// IV of 16 bytes for CBC (ignored for ECB).
// Promises: `data` encrypted (or decrypted) in place; Error otherwise.
void aesEncrypt(AesMode mode, ByteView key, ByteView iv, std::span<std::uint8_t> data);
void aesDecrypt(AesMode mode, ByteView key, ByteView iv, std::span<std::uint8_t> data);

// AES in CBC mode without padding under one key, for many runs of whole
// blocks (pages), each with its own IV: the key schedules are made once,
// not at every run. Runs may come from several threads, one at a time.
class AesCbcKey {
 public:
  // Requires: a key of 16, 24 or 32 bytes.
  // Promises: the key ready for runs; Error otherwise.
  explicit AesCbcKey(ByteView key);
  ~AesCbcKey();
  AesCbcKey(const AesCbcKey&) = delete;
  AesCbcKey& operator=(const AesCbcKey&) = delete;

  // Requires: an IV of 16 bytes; `data` a whole number of blocks.
  // Promises: `data` encrypted (or decrypted) in place, as aesEncrypt (or
  // aesDecrypt) in CBC mode would; Error otherwise.
  void encrypt(ByteView iv, std::span<std::uint8_t> data) const;
  void decrypt(ByteView iv, std::span<std::uint8_t> data) const;

 private:
  struct Contexts;
  void run(bool encrypt, ByteView iv, std::span<std::uint8_t> data) const;
  std::unique_ptr<Contexts> contexts_;
};

// Promises: `bytes` fitted to `length`: cut, or padded with `pad`.
Bytes fitted(Bytes bytes, std::size_t length, std::uint8_t pad);

// Promises: `count` bytes from OpenSSL's random generator, or Error.
Bytes randomBytes(std::size_t count);

std::string base64Encode(ByteView bytes);
// Promises: the decoded bytes, or Error when `text` is not Base64.
Bytes base64Decode(std::string_view text);

}  // namespace morvane::jet

#endif
