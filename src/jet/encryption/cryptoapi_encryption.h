#ifndef MORVANE_JET_CRYPTOAPI_ENCRYPTION_H
#define MORVANE_JET_CRYPTOAPI_ENCRYPTION_H

#include <string>

#include "encryption/office_encryption.h"

namespace morvane::jet {

// Office RC4 CryptoAPI encryption (Access 2007): each page coded with its
// own key, the SHA-1 hash of the salted password hash and the page's block
// bytes. Under the usual providers the cipher is RC4; other providers name
// AES in the same structure (Access then keys AES, block by block, as
// Standard encryption does, without its spin loop).
class CryptoApiEncryption : public OfficeEncryption {
 public:
  // Requires: the encryption information, version 2.2, 3.2 or 4.2 with the
  // CryptoAPI flag and without the AES flag.
  // Promises: its parameters, or Error (Unsupported, "... is not supported").
  static std::unique_ptr<CryptoApiEncryption> read(ByteView information, std::uint32_t encodingKey);

  std::string description() const override;
  PageCodecRef unlock(std::string_view password) const override;
  Renewal renew(std::string_view password) const override;

  enum class Cipher { Rc4, Aes };

 private:
  CryptoApiEncryption() = default;

  // The information as stored; the verifier's place in it.
  Bytes information_;
  std::size_t verifierOffset_ = 0;
  std::uint32_t encodingKey_ = 0;
  Cipher cipher_ = Cipher::Rc4;
  std::size_t keyBits_ = 0;
  std::string provider_;
  Bytes salt_;
  Bytes encryptedVerifier_;
  std::size_t verifierHashSize_ = 0;
  Bytes encryptedVerifierHash_;
};

}  // namespace morvane::jet

#endif
