#include "encryption/agile_encryption.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <deque>
#include <mutex>
#include <optional>

// The encryption information of Agile encryption ([MS-OFFCRYPTO] 2.3.4.10):
//   0x00  u16, u16  version 4.4
//   0x04  u32       reserved, 0x40
//   0x08  ...       the XML encryption descriptor (UTF-8), to the end:
// <encryption> holds <keyData saltSize blockSize keyBits hashSize
// cipherAlgorithm cipherChaining hashAlgorithm saltValue/> (how pages are
// encrypted) and <keyEncryptors> with one password key encryptor,
// <p:encryptedKey> carrying the same attributes plus spinCount and, Base64,
// encryptedVerifierHashInput, encryptedVerifierHashValue and
// encryptedKeyValue. Binary values are Base64.
//
// Keys ([MS-OFFCRYPTO] 2.3.4.11-13): H0 = H(password salt + password), then
// spinCount rounds of Hi+1 = H(LE32(i) + Hi); each of three fixed blocks
// gives the key H(Hn + block), cut or padded with 0x36 to keyBits. Those keys
// decrypt (AES-CBC, the password salt as IV) the verifier input, its hash
// (padded with zeros to whole blocks) and the page key. Page n is encrypted
// with the page key, AES-CBC, its IV H(keyData salt + LE32(encoding key XOR
// n)) cut or padded with 0x36 to the block size.
namespace morvane::jet {

namespace {

constexpr std::size_t kReservedOffset = 4;
constexpr std::uint32_t kReservedValue = 0x40;
constexpr std::size_t kXmlOffset = 8;
constexpr std::string_view kPasswordEncryptor = "http://schemas.microsoft.com/office/2006/keyEncryptor/password";
constexpr std::uint8_t kVerifierInputBlock[] = {0xfe, 0xa7, 0xd2, 0x76, 0x3b, 0x4b, 0x9e, 0x79};
constexpr std::uint8_t kVerifierHashBlock[] = {0xd7, 0xaa, 0x0f, 0x6d, 0x30, 0x61, 0x34, 0x4e};
constexpr std::uint8_t kKeyValueBlock[] = {0x14, 0x6e, 0x0b, 0xe7, 0xab, 0xac, 0xd0, 0xd6};

[[noreturn]] void unsupported(const std::string& what) {
  throw Error(ErrorKind::Unsupported, "Office Agile encryption with " + what + " is not supported");
}

std::size_t roundedUp(std::size_t length, std::size_t block) { return (length + block - 1) / block * block; }

class AgilePages : public PageCodec {
 public:
  AgilePages(ByteView key, Bytes salt, HashAlgorithm hash, std::size_t blockSize, std::uint32_t encodingKey)
      : key_(key), salt_(std::move(salt)), hash_(std::move(hash)), blockSize_(blockSize), encodingKey_(encodingKey) {}

  void decode(PageNumber number, std::span<std::uint8_t> page) const override { key_.decrypt(iv(number), page); }
  void encode(PageNumber number, std::span<std::uint8_t> page) const override { key_.encrypt(iv(number), page); }

 private:
  Bytes iv(PageNumber number) const {
    return fitted(hash_.hash({salt_, blockBytes(encodingKey_ ^ number)}), blockSize_, 0x36);
  }

  AesCbcKey key_;
  Bytes salt_;
  HashAlgorithm hash_;
  std::size_t blockSize_;
  std::uint32_t encodingKey_;
};

}  // namespace

std::optional<std::size_t> AgileEncryption::element(const std::string& xml, std::string_view name) {
  std::size_t at = 0;
  while ((at = xml.find('<', at)) != std::string::npos) {
    std::size_t nameEnd = at + 1;
    while (nameEnd < xml.size() && !std::isspace(static_cast<unsigned char>(xml[nameEnd])) && xml[nameEnd] != '>' &&
           xml[nameEnd] != '/')
      ++nameEnd;
    std::string_view tag(xml.data() + at + 1, nameEnd - at - 1);
    if (const auto colon = tag.find(':'); colon != std::string_view::npos) tag.remove_prefix(colon + 1);
    at = nameEnd;
    if (tag == name) return nameEnd;
  }
  return std::nullopt;
}

std::map<std::string, AgileEncryption::Attribute> AgileEncryption::attributes(const std::string& xml,
                                                                              std::string_view name) {
  const std::optional<std::size_t> start = element(xml, name);
  if (!start) throw Error(ErrorKind::Corrupt, "the Agile encryption descriptor has no <" + std::string(name) + ">");
  std::map<std::string, Attribute> found;
  for (std::size_t at = *start;;) {
    while (at < xml.size() && std::isspace(static_cast<unsigned char>(xml[at]))) ++at;
    if (at >= xml.size() || xml[at] == '>' || xml[at] == '/') return found;
    const std::size_t equals = xml.find('=', at);
    if (equals == std::string::npos || equals + 1 >= xml.size()) break;
    const char quote = xml[equals + 1];
    const std::size_t end = xml.find(quote, equals + 2);
    if ((quote != '"' && quote != '\'') || end == std::string::npos) break;
    found[xml.substr(at, equals - at)] = Attribute{equals + 2, end - equals - 2};
    at = end + 1;
  }
  throw Error(ErrorKind::Corrupt, "the Agile encryption descriptor is not well-formed XML");
}

std::unique_ptr<AgileEncryption> AgileEncryption::read(ByteView information, std::uint32_t encodingKey) {
  if (readU32(information, kReservedOffset, "Agile encryption information") != kReservedValue)
    throw Error(ErrorKind::Corrupt, "the Agile encryption information is damaged");
  std::string xml(information.begin() + kXmlOffset, information.end());
  auto text = [&](const std::map<std::string, Attribute>& element, const char* attribute) {
    auto found = element.find(attribute);
    if (found == element.end())
      throw Error(ErrorKind::Corrupt, std::string("the Agile encryption descriptor lacks ") + attribute);
    return xml.substr(found->second.offset, found->second.length);
  };
  auto number = [&](const std::map<std::string, Attribute>& element, const char* attribute) {
    const std::string value = text(element, attribute);
    std::uint32_t result = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), result);
    if (error != std::errc() || end != value.data() + value.size())
      throw Error(ErrorKind::Corrupt,
                  std::string("the Agile encryption descriptor's ") + attribute + " is not a number");
    return result;
  };
  auto parameters = [&](const std::map<std::string, Attribute>& element) {
    if (text(element, "cipherAlgorithm") != "AES") unsupported("the cipher " + text(element, "cipherAlgorithm"));
    if (text(element, "cipherChaining") != "ChainingModeCBC")
      unsupported("the chaining " + text(element, "cipherChaining"));
    const std::uint32_t keyBits = number(element, "keyBits");
    if (keyBits != 128 && keyBits != 192 && keyBits != 256) unsupported(std::to_string(keyBits) + "-bit keys");
    if (number(element, "blockSize") != 16) unsupported("AES blocks other than 16 bytes");
    KeyParameters result{16, keyBits / 8, HashAlgorithm::named(text(element, "hashAlgorithm")),
                         base64Decode(text(element, "saltValue"))};
    if (result.salt.size() != number(element, "saltSize") || result.salt.empty())
      throw Error(ErrorKind::Corrupt, "the Agile encryption descriptor's salt does not have its stated size");
    return result;
  };
  const auto keyEncryptor = attributes(xml, "keyEncryptor");
  if (text(keyEncryptor, "uri") != kPasswordEncryptor) unsupported("a key encryptor other than a password");
  // A second key encryptor (a certificate's besides the password's) would
  // be lost by a copy.
  std::size_t encryptors = 0;
  for (std::size_t at = 0; (at = xml.find("keyEncryptor", at + 1)) != std::string::npos;)
    if ((xml[at - 1] == '<' || xml[at - 1] == ':') && at + 12 < xml.size() &&
        std::isspace(static_cast<unsigned char>(xml[at + 12])))
      ++encryptors;
  if (encryptors != 1) unsupported("more than one key encryptor");
  const auto encryptedKey = attributes(xml, "encryptedKey");
  auto result = std::unique_ptr<AgileEncryption>(new AgileEncryption(
      xml, encodingKey, parameters(attributes(xml, "keyData")), parameters(encryptedKey),
      number(encryptedKey, "spinCount")));
  result->encryptedVerifierInput_ = base64Decode(text(encryptedKey, "encryptedVerifierHashInput"));
  result->encryptedVerifierHash_ = base64Decode(text(encryptedKey, "encryptedVerifierHashValue"));
  result->encryptedKey_ = base64Decode(text(encryptedKey, "encryptedKeyValue"));
  for (const Bytes* value : {&result->encryptedVerifierInput_, &result->encryptedVerifierHash_, &result->encryptedKey_})
    if (value->empty() || value->size() % result->password_.blockSize != 0)
      throw Error(ErrorKind::Corrupt, "the Agile encryption descriptor's encrypted values are not whole blocks");
  if (result->encryptedKey_.size() < result->data_.keyBytes)
    throw Error(ErrorKind::Corrupt, "the Agile encryption descriptor's encrypted key is too short");
  return result;
}

std::string AgileEncryption::description() const {
  return "Office Agile encryption (AES-" + std::to_string(data_.keyBytes * 8) + ", " + data_.hash.name() + ")";
}

Bytes AgileEncryption::spunPassword(std::string_view password, ByteView salt) const {
  // A compaction derives the same hashes several times (the password is
  // found, then the source opened; the copy's hash made, then the copy opened
  // to be verified), and each costs the whole spin loop: the last few are
  // kept in memory, by a digest of all they are derived from.
  static std::mutex mutex;
  static std::deque<std::pair<Bytes, Bytes>> recent;
  constexpr std::size_t kKept = 8;
  const std::string& hashName = password_.hash.name();
  const Bytes start = password_.hash.hash({salt, officePasswordBytes(password)});
  const Bytes id = HashAlgorithm::named("SHA512").hash(
      {ByteView(reinterpret_cast<const std::uint8_t*>(hashName.data()), hashName.size()), blockBytes(spinCount_),
       start});
  {
    const std::lock_guard lock(mutex);
    for (const auto& [known, spun] : recent)
      if (known == id) return spun;
  }
  Bytes spun = password_.hash.spin(start, spinCount_);
  const std::lock_guard lock(mutex);
  recent.emplace_front(id, spun);
  if (recent.size() > kKept) recent.pop_back();
  return spun;
}

Bytes AgileEncryption::passwordKey(ByteView spun, ByteView block) const {
  return fitted(password_.hash.hash({spun, block}), password_.keyBytes, 0x36);
}

PageCodecRef AgileEncryption::unlock(std::string_view password) const {
  const Bytes spun = spunPassword(password, password_.salt);
  Bytes verifierInput = encryptedVerifierInput_;
  aesDecrypt(AesMode::Cbc, passwordKey(spun, kVerifierInputBlock), password_.salt, verifierInput);
  Bytes verifierHash = encryptedVerifierHash_;
  aesDecrypt(AesMode::Cbc, passwordKey(spun, kVerifierHashBlock), password_.salt, verifierHash);
  // The input is the salt's size; the hash is padded with zeros to blocks.
  verifierInput.resize(std::min(verifierInput.size(), password_.salt.size()));
  const Bytes expected = password_.hash.hash({verifierInput});
  if (verifierHash.size() < expected.size() || !std::equal(expected.begin(), expected.end(), verifierHash.begin()))
    throw Error(ErrorKind::WrongPassword, kWrongPassword);
  Bytes key = encryptedKey_;
  aesDecrypt(AesMode::Cbc, passwordKey(spun, kKeyValueBlock), password_.salt, key);
  key.resize(data_.keyBytes);
  return std::make_shared<AgilePages>(key, data_.salt, data_.hash, data_.blockSize, encodingKey_);
}

OfficeEncryption::Renewal AgileEncryption::renew(std::string_view password) const {
  // <dataIntegrity> holds an HMAC, keyed by a secret under the page key, of
  // the encrypted content as written: a copy made under fresh keys would
  // carry one that no longer matches, and what it covers in a database
  // (which has no encrypted package stream) is not known, so such a
  // database is not copied.
  if (element(xml_, "dataIntegrity"))
    throw Error(ErrorKind::Unsupported,
                "a copy of a database under Office Agile encryption with a data integrity check "
                "(<dataIntegrity>) is not supported");
  const Bytes dataSalt = randomBytes(data_.salt.size());
  const Bytes passwordSalt = randomBytes(password_.salt.size());
  const Bytes key = randomBytes(data_.keyBytes);
  const Bytes verifierInput = randomBytes(password_.salt.size());
  const Bytes spun = spunPassword(password, passwordSalt);
  auto encrypted = [&](ByteView block, ByteView value) {
    Bytes bytes = fitted(Bytes(value.begin(), value.end()), roundedUp(value.size(), password_.blockSize), 0);
    aesEncrypt(AesMode::Cbc, passwordKey(spun, block), passwordSalt, bytes);
    return base64Encode(bytes);
  };
  // The new values replace the old in the XML, last first so that the
  // offsets before them hold; everything else stays as Access wrote it.
  std::map<std::size_t, std::pair<std::size_t, std::string>> replacements;
  const auto keyData = attributes(xml_, "keyData");
  const auto encryptedKey = attributes(xml_, "encryptedKey");
  auto replace = [&](const Attribute& where, std::string value) {
    replacements[where.offset] = {where.length, std::move(value)};
  };
  replace(keyData.at("saltValue"), base64Encode(dataSalt));
  replace(encryptedKey.at("saltValue"), base64Encode(passwordSalt));
  replace(encryptedKey.at("encryptedVerifierHashInput"), encrypted(kVerifierInputBlock, verifierInput));
  replace(encryptedKey.at("encryptedVerifierHashValue"),
          encrypted(kVerifierHashBlock, password_.hash.hash({verifierInput})));
  replace(encryptedKey.at("encryptedKeyValue"), encrypted(kKeyValueBlock, key));
  std::string xml = xml_;
  for (auto at = replacements.rbegin(); at != replacements.rend(); ++at)
    xml.replace(at->first, at->second.first, at->second.second);

  Renewal renewal;
  renewal.information = Bytes(kXmlOffset);
  writeU16(renewal.information, 0, 4);
  writeU16(renewal.information, 2, 4);
  writeU32(renewal.information, kReservedOffset, kReservedValue);
  renewal.information.insert(renewal.information.end(), xml.begin(), xml.end());
  renewal.encodingKey = freshEncodingKey();
  renewal.codec = std::make_shared<AgilePages>(key, dataSalt, data_.hash, data_.blockSize, renewal.encodingKey);
  return renewal;
}

}  // namespace morvane::jet
