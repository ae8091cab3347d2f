#ifndef MORVANE_JET_AGILE_ENCRYPTION_H
#define MORVANE_JET_AGILE_ENCRYPTION_H

#include <map>
#include <optional>
#include <string>

#include "encryption/crypto.h"
#include "encryption/office_encryption.h"

namespace morvane::jet {

// Office Agile encryption (Access 2010 and later): pages AES-encrypted in
// CBC mode with a random key, itself encrypted with a key derived from the
// password by a salted, spun hash (SHA-1 or SHA-2). Its description is XML.
class AgileEncryption : public OfficeEncryption {
 public:
  // Requires: the encryption information, version 4.4.
  // Promises: its parameters, or Error (Unsupported, "Office Agile encryption
  // ... is not supported") for a cipher, chaining or key encryptor it lacks.
  static std::unique_ptr<AgileEncryption> read(ByteView information, std::uint32_t encodingKey);

  std::string description() const override;
  PageCodecRef unlock(std::string_view password) const override;
  Renewal renew(std::string_view password) const override;

 private:
  // One element's attribute as it stands in the XML: where its value is.
  struct Attribute {
    std::size_t offset;
    std::size_t length;
  };
  // A salted AES key description: the <keyData> or the password's
  // <encryptedKey>.
  struct KeyParameters {
    std::size_t blockSize;
    std::size_t keyBytes;
    HashAlgorithm hash;
    Bytes salt;
  };

  AgileEncryption(std::string xml, std::uint32_t encodingKey, KeyParameters data, KeyParameters password,
                  std::uint32_t spinCount)
      : xml_(std::move(xml)), encodingKey_(encodingKey), data_(std::move(data)), password_(std::move(password)),
        spinCount_(spinCount) {}

  // Promises: the offset just past the name of the first element called
  // `name` (under any namespace prefix) in `xml`; nothing when none is.
  static std::optional<std::size_t> element(const std::string& xml, std::string_view name);
  // Promises: the attribute values of the first element called `name`
  // (under any namespace prefix), by attribute name; Error when none is.
  static std::map<std::string, Attribute> attributes(const std::string& xml, std::string_view name);

  // Promises: the key encrypting `block`'s value (one of the fixed blocks
  // of the password key encryptor), derived from the spun password hash.
  Bytes passwordKey(ByteView spun, ByteView block) const;
  // Promises: the password hash after the spin loop.
  Bytes spunPassword(std::string_view password, ByteView salt) const;

  std::string xml_;
  std::uint32_t encodingKey_;
  KeyParameters data_;
  KeyParameters password_;
  std::uint32_t spinCount_;
  Bytes encryptedVerifierInput_;
  Bytes encryptedVerifierHash_;
  Bytes encryptedKey_;
};

}  // namespace morvane::jet

#endif
