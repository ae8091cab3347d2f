#ifndef MORVANE_JET_OFFICE_ENCRYPTION_H
#define MORVANE_JET_OFFICE_ENCRYPTION_H

#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "encryption/page_codec.h"

namespace morvane::jet {

// The Office encryption of an ACE database, as its header describes it (the
// encryption information at 0x299 of page 0, header.cpp; the encoding key at
// 0x3E). What the engine reads and writes: Office Agile encryption
// (agile_encryption.h) and RC4 CryptoAPI encryption, with RC4 or, under
// providers other than the usual one, AES (cryptoapi_encryption.h).
class OfficeEncryption {
 public:
  // A fresh encryption of the same kind for a new file: the information
  // to store, the encoding key beside it and the codec for its pages.
  struct Renewal {
    Bytes information;
    std::uint32_t encodingKey = 0;
    PageCodecRef codec;
  };

  // Requires: `information` the encryption information stored in the header
  // (its versions first); `encodingKey` the header's, not 0.
  // Promises: what it describes, or Error (Unsupported, "<scheme> is not supported").
  static std::unique_ptr<OfficeEncryption> read(ByteView information, std::uint32_t encodingKey);
  virtual ~OfficeEncryption() = default;
  OfficeEncryption(const OfficeEncryption&) = delete;
  OfficeEncryption& operator=(const OfficeEncryption&) = delete;

  // Promises: the scheme and its parameters for people, e.g. "Office Agile
  // encryption (AES-256, SHA512)"; never a key or a salt.
  virtual std::string description() const = 0;

  // Requires: `password` UTF-8 (empty: none given).
  // Promises: the codec of the database's pages when `password` is its
  // password; Error (WrongPassword, kWrongPassword) otherwise.
  virtual PageCodecRef unlock(std::string_view password) const = 0;

  // Promises: the same scheme with the same parameters (cipher, key size,
  // hash, spin count, provider) under `password`, everything random made
  // anew: salts, the verifier, the page key and the encoding key; Error
  // when the description holds what would not match a copy under fresh
  // keys (an Agile data integrity check).
  virtual Renewal renew(std::string_view password) const = 0;

 protected:
  OfficeEncryption() = default;
};

// The password as Office encryption hashes it: UTF-16LE, its first 255
// UTF-16 units.
Bytes officePasswordBytes(std::string_view password);

// Promises: a random encoding key, never 0 (which means no encryption).
std::uint32_t freshEncodingKey();

// Promises: the four little-endian bytes of `block`: what a key derivation
// takes for a page (the encoding key XOR the page number) or for the
// password verifier (0).
Bytes blockBytes(std::uint32_t block);

}  // namespace morvane::jet

#endif
