#include "encryption/cryptoapi_encryption.h"

#include <algorithm>
#include <cctype>

#include "encryption/crypto.h"
#include "encryption/rc4.h"
#include "jet/text_codec.h"

// The encryption information of CryptoAPI encryption ([MS-OFFCRYPTO]
// 2.3.5.1, 2.3.2, 2.3.3), little-endian:
//   0x00  u16, u16  version (2, 3 or 4).2
//   0x04  u32       flags, a copy of the header's
//   0x08  u32       header size, then the header:
//     +0x00  u32  flags: 0x04 CryptoAPI, 0x20 AES
//     +0x04  u32  size extra
//     +0x08  u32  algorithm: 0x6801 RC4, 0x660E/0x660F/0x6610 AES-128/192/256;
//                 0: by the flags
//     +0x0C  u32  hash algorithm: 0x8004 SHA-1, 0: SHA-1
//     +0x10  u32  key size in bits; 0: 40 for RC4 under a provider whose name
//                 is empty or holds " base ", else 128 (RC4) or the AES size
//     +0x14  u32  provider type
//     +0x18  8    reserved
//     +0x20  ...  the provider's name, UTF-16LE, zero-terminated
//   then the verifier:
//     +0x00  u32  salt size, 16
//     +0x04  16   salt
//     +0x14  16   encrypted verifier
//     +0x24  u32  verifier hash size (20)
//     +0x28  ...  encrypted verifier hash: 20 bytes (RC4), 32 (AES)
//
// Keys: B = SHA-1(salt + password); the key for block bytes b is SHA-1(B + b)
// cut or padded with zeros to the key size, a 40-bit RC4 key padded with
// zeros to 128 bits. Under AES the key is instead X1 + X2 cut to the key
// size, where H = SHA-1(B + b) and X1, X2 are SHA-1 of 64 bytes of 0x36 and
// of 0x5C each XORed with H. The verifier and its hash are coded, one
// stream for RC4, with the key of block 0; page n with that of the encoding
// key XOR n, AES in ECB mode.
namespace morvane::jet {

namespace {

constexpr std::size_t kHeaderSizeOffset = 8;
constexpr std::size_t kHeaderOffset = 12;
constexpr std::uint32_t kAesFlag = 0x20;
constexpr std::uint32_t kExternalFlag = 0x10;
constexpr std::uint32_t kRc4 = 0x6801;
constexpr std::uint32_t kSha1 = 0x8004;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kVerifierSize = 16;

std::size_t aesKeyBits(std::uint32_t algorithm) {
  switch (algorithm) {
    case 0x660E: return 128;
    case 0x660F: return 192;
    case 0x6610: return 256;
    default: return 0;
  }
}

HashAlgorithm sha1() { return HashAlgorithm::named("SHA1"); }

// Promises: the key for `block`, as the cipher takes it.
Bytes keyFor(CryptoApiEncryption::Cipher cipher, std::size_t keyBits, ByteView passwordHash, ByteView block) {
  const HashAlgorithm hash = sha1();
  const Bytes blockHash = hash.hash({passwordHash, block});
  if (cipher == CryptoApiEncryption::Cipher::Rc4) {
    Bytes key = fitted(blockHash, keyBits / 8, 0);
    return keyBits == 40 ? fitted(std::move(key), 16, 0) : key;
  }
  auto derived = [&](std::uint8_t fill) {
    Bytes pad(64, fill);
    for (std::size_t i = 0; i < blockHash.size(); ++i) pad[i] ^= blockHash[i];
    return hash.hash({pad});
  };
  Bytes key = derived(0x36);
  const Bytes second = derived(0x5C);
  key.insert(key.end(), second.begin(), second.end());
  return fitted(std::move(key), keyBits / 8, 0);
}

// Promises: the verifier and its hash encrypted (or decrypted) with `key`:
// as one RC4 stream, or each with AES-ECB.
void codeVerifier(CryptoApiEncryption::Cipher cipher, ByteView key, bool encrypt, Bytes& verifier,
                  Bytes& verifierHash) {
  if (cipher == CryptoApiEncryption::Cipher::Rc4) {
    Rc4 stream(key);
    stream.apply(verifier);
    stream.apply(verifierHash);
    return;
  }
  for (Bytes* bytes : {&verifier, &verifierHash})
    encrypt ? aesEncrypt(AesMode::Ecb, key, {}, *bytes) : aesDecrypt(AesMode::Ecb, key, {}, *bytes);
}

class CryptoApiPages : public PageCodec {
 public:
  CryptoApiPages(CryptoApiEncryption::Cipher cipher, std::size_t keyBits, Bytes passwordHash,
                 std::uint32_t encodingKey)
      : cipher_(cipher), keyBits_(keyBits), passwordHash_(std::move(passwordHash)), encodingKey_(encodingKey) {}

  void decode(PageNumber number, std::span<std::uint8_t> page) const override {
    const Bytes key = keyFor(cipher_, keyBits_, passwordHash_, blockBytes(encodingKey_ ^ number));
    if (cipher_ == CryptoApiEncryption::Cipher::Rc4)
      Rc4(key).apply(page);
    else
      aesDecrypt(AesMode::Ecb, key, {}, page);
  }
  void encode(PageNumber number, std::span<std::uint8_t> page) const override {
    if (cipher_ == CryptoApiEncryption::Cipher::Rc4) return decode(number, page);
    aesEncrypt(AesMode::Ecb, keyFor(cipher_, keyBits_, passwordHash_, blockBytes(encodingKey_ ^ number)), {}, page);
  }

 private:
  CryptoApiEncryption::Cipher cipher_;
  std::size_t keyBits_;
  Bytes passwordHash_;
  std::uint32_t encodingKey_;
};

}  // namespace

std::unique_ptr<CryptoApiEncryption> CryptoApiEncryption::read(ByteView information, std::uint32_t encodingKey) {
  auto result = std::unique_ptr<CryptoApiEncryption>(new CryptoApiEncryption());
  result->information_.assign(information.begin(), information.end());
  result->encodingKey_ = encodingKey;
  const std::size_t headerSize = readU32(information, kHeaderSizeOffset, "CryptoAPI encryption header size");
  const ByteView header = subView(information, kHeaderOffset, headerSize, "CryptoAPI encryption header");
  const std::uint32_t flags = readU32(header, 0, "CryptoAPI encryption flags");
  const std::uint32_t algorithm = readU32(header, 8, "CryptoAPI encryption algorithm");
  const std::uint32_t hash = readU32(header, 12, "CryptoAPI hash algorithm");
  std::size_t keyBits = readU32(header, 16, "CryptoAPI key size");
  if (header.size() > 32) {
    Bytes name(header.begin() + 32, header.begin() + 32 + (header.size() - 32) / 2 * 2);
    for (std::size_t i = 0; i + 1 < name.size(); i += 2)
      if (name[i] == 0 && name[i + 1] == 0) {
        name.resize(i);
        break;
      }
    result->provider_ = utf16ToUtf8(name);
  }
  if (flags & kExternalFlag)
    throw Error(ErrorKind::Unsupported, "Office RC4 CryptoAPI encryption by an external provider is not supported");
  if (hash != 0 && hash != kSha1)
    throw Error(ErrorKind::Unsupported,
                "Office RC4 CryptoAPI encryption with a hash other than SHA-1 is not supported");
  if (algorithm == kRc4 || (algorithm == 0 && !(flags & kAesFlag))) {
    result->cipher_ = Cipher::Rc4;
    if (keyBits == 0) {
      std::string name = result->provider_;
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      keyBits = name.find_first_not_of(' ') == std::string::npos || name.find(" base ") != std::string::npos ? 40 : 128;
    }
    if (keyBits < 40 || keyBits > 512 || keyBits % 8 != 0)
      throw Error(ErrorKind::Unsupported,
                  "Office RC4 CryptoAPI encryption with " + std::to_string(keyBits) + "-bit keys is not supported");
  } else if (aesKeyBits(algorithm) != 0) {
    result->cipher_ = Cipher::Aes;
    if (keyBits == 0) keyBits = aesKeyBits(algorithm);
    if (keyBits != aesKeyBits(algorithm))
      throw Error(ErrorKind::Corrupt, "the CryptoAPI encryption header's key size does not fit AES");
  } else {
    throw Error(
        ErrorKind::Unsupported,
        "Office RC4 CryptoAPI encryption with the algorithm " + std::to_string(algorithm) + " is not supported");
  }
  result->keyBits_ = keyBits;

  const std::size_t at = kHeaderOffset + headerSize;
  result->verifierOffset_ = at;
  if (readU32(information, at, "CryptoAPI salt size") != kSaltSize)
    throw Error(ErrorKind::Corrupt, "the CryptoAPI encryption verifier's salt is not 16 bytes");
  const ByteView salt = subView(information, at + 4, kSaltSize, "CryptoAPI salt");
  const ByteView verifier = subView(information, at + 4 + kSaltSize, kVerifierSize, "CryptoAPI verifier");
  result->salt_.assign(salt.begin(), salt.end());
  result->encryptedVerifier_.assign(verifier.begin(), verifier.end());
  result->verifierHashSize_ = readU32(information, at + 4 + kSaltSize + kVerifierSize, "CryptoAPI verifier hash size");
  const ByteView verifierHash = subView(information, at + 8 + kSaltSize + kVerifierSize,
                                        result->cipher_ == Cipher::Rc4 ? 20 : 32, "CryptoAPI verifier hash");
  result->encryptedVerifierHash_.assign(verifierHash.begin(), verifierHash.end());
  if (result->verifierHashSize_ == 0 || result->verifierHashSize_ > verifierHash.size())
    throw Error(ErrorKind::Corrupt, "the CryptoAPI encryption verifier's hash size is out of range");
  return result;
}

std::string CryptoApiEncryption::description() const {
  std::string text = "Office RC4 CryptoAPI encryption (";
  text += cipher_ == Cipher::Rc4 ? "RC4" : "AES";
  text += "-" + std::to_string(keyBits_) + ", SHA1";
  if (!provider_.empty()) text += ", " + provider_;
  return text + ")";
}

PageCodecRef CryptoApiEncryption::unlock(std::string_view password) const {
  const Bytes passwordHash = sha1().hash({salt_, officePasswordBytes(password)});
  const Bytes key = keyFor(cipher_, keyBits_, passwordHash, blockBytes(0));
  Bytes verifier = encryptedVerifier_;
  Bytes verifierHash = encryptedVerifierHash_;
  codeVerifier(cipher_, key, false, verifier, verifierHash);
  const Bytes expected = fitted(sha1().hash({verifier}), verifierHashSize_, 0);
  if (!std::equal(expected.begin(), expected.end(), verifierHash.begin()))
    throw Error(ErrorKind::WrongPassword, kWrongPassword);
  return std::make_shared<CryptoApiPages>(cipher_, keyBits_, passwordHash, encodingKey_);
}

OfficeEncryption::Renewal CryptoApiEncryption::renew(std::string_view password) const {
  const Bytes salt = randomBytes(kSaltSize);
  Bytes verifier = randomBytes(kVerifierSize);
  Bytes verifierHash = fitted(sha1().hash({verifier}), encryptedVerifierHash_.size(), 0);
  const Bytes passwordHash = sha1().hash({salt, officePasswordBytes(password)});
  codeVerifier(cipher_, keyFor(cipher_, keyBits_, passwordHash, blockBytes(0)), true, verifier, verifierHash);
  Renewal renewal;
  renewal.information = information_;
  auto place = [&](std::size_t at, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), renewal.information.begin() + static_cast<std::ptrdiff_t>(at));
  };
  place(verifierOffset_ + 4, salt);
  place(verifierOffset_ + 4 + kSaltSize, verifier);
  place(verifierOffset_ + 8 + kSaltSize + kVerifierSize, verifierHash);
  renewal.encodingKey = freshEncodingKey();
  renewal.codec = std::make_shared<CryptoApiPages>(cipher_, keyBits_, passwordHash, renewal.encodingKey);
  return renewal;
}

}  // namespace morvane::jet
