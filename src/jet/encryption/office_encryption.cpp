#include "encryption/office_encryption.h"

#include "encryption/agile_encryption.h"
#include "encryption/crypto.h"
#include "encryption/cryptoapi_encryption.h"
#include "jet/text_codec.h"

// The encryption information starts with its version, u16 major and u16
// minor, which names the scheme: 4.4 Agile; 4.3 and 3.3 extensible; 4.2,
// 3.2 and 2.2 Standard or CryptoAPI, told apart by the flags u32 that
// follow (CryptoAPI 0x04, AES 0x20: Standard sets both); 1.1 RC4. The rest
// is the scheme's own (agile_encryption.cpp, cryptoapi_encryption.cpp).
namespace morvane::jet {

namespace {
constexpr std::uint32_t kCryptoApiFlag = 0x04;
constexpr std::uint32_t kAesFlag = 0x20;
constexpr std::size_t kMaxPasswordUnits = 255;
}  // namespace

std::unique_ptr<OfficeEncryption> OfficeEncryption::read(ByteView information, std::uint32_t encodingKey) {
  const std::uint16_t major = readU16(information, 0, "encryption version");
  const std::uint16_t minor = readU16(information, 2, "encryption version");
  if (major == 4 && minor == 4) return AgileEncryption::read(information, encodingKey);
  if (major >= 2 && major <= 4 && minor == 2) {
    const std::uint32_t flags = readU32(information, 4, "encryption flags");
    if ((flags & kCryptoApiFlag) && !(flags & kAesFlag)) return CryptoApiEncryption::read(information, encodingKey);
    if ((flags & kCryptoApiFlag) && (flags & kAesFlag))
      throw Error(ErrorKind::Unsupported, "Office Standard (AES) encryption is not supported");
  }
  if ((major == 3 || major == 4) && minor == 3)
    throw Error(ErrorKind::Unsupported, "Office extensible encryption is not supported");
  if (major == 1 && minor == 1) throw Error(ErrorKind::Unsupported, "Office RC4 encryption is not supported");
  throw Error(ErrorKind::Unsupported,
              "Office encryption version " + std::to_string(major) + "." + std::to_string(minor) + " is not supported");
}

Bytes officePasswordBytes(std::string_view password) {
  Bytes bytes = utf8ToUtf16(password);
  if (bytes.size() > 2 * kMaxPasswordUnits) bytes.resize(2 * kMaxPasswordUnits);
  return bytes;
}

std::uint32_t freshEncodingKey() {
  std::uint32_t key = 0;
  while (key == 0) key = readU32(randomBytes(4), 0, "encoding key");
  return key;
}

Bytes blockBytes(std::uint32_t block) {
  Bytes bytes(4);
  writeU32(bytes, 0, block);
  return bytes;
}

}  // namespace morvane::jet
