/*
 * Turns a plain ACE database into an encrypted copy and reads the copy back before releasing it.
 * The scheme picks one of two hand-built blocks of encryption information, parsed only so that its
 * renewal can give real salts, keys and a codec. Page 0 comes from that renewal, and the later
 * pages go one by one through its codec to a temporary path. The result is reopened with the
 * password and compared with the source, which stays open throughout. Publishing comes last, so an
 * earlier throw leaves the copy unpublished.
 */
#include "database_encryptor.h"

#include <algorithm>

#include "encryption/crypto.h"
#include "jet/database.h"
#include "compact/destination_file.h"
#include "jet/text_codec.h"
#include "base/format.h"
#include "storage/header.h"
#include "storage/page_file.h"

namespace morvane::bench {

namespace {

using namespace jet;
namespace fs = std::filesystem;

// Any non-zero encoding key: the template's is replaced by the renewal's.
constexpr std::uint32_t kTemplateEncodingKey = 1;

// An Agile descriptor with Access 2013's parameters (agile_encryption.cpp
// gives its layout). Its salts and encrypted values are zeros of their
// sizes, there only to be replaced by the renewal.
Bytes agileTemplate() {
  // One string serves both salts and the verifier input because each is 16 bytes, matching the
  // saltSize and blockSize the XML declares.
  const std::string zeros16 = base64Encode(Bytes(16));
  const std::string xml =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      "\r\n"
      R"(<encryption xmlns="http://schemas.microsoft.com/office/2006/encryption" )"
      R"(xmlns:p="http://schemas.microsoft.com/office/2006/keyEncryptor/password" )"
      R"(xmlns:c="http://schemas.microsoft.com/office/2006/keyEncryptor/certificate">)"
      R"(<keyData saltSize="16" blockSize="16" keyBits="256" hashSize="64" cipherAlgorithm="AES" )"
      R"(cipherChaining="ChainingModeCBC" hashAlgorithm="SHA512" saltValue=")" + zeros16 + R"("/>)"
      R"(<keyEncryptors><keyEncryptor uri="http://schemas.microsoft.com/office/2006/keyEncryptor/password">)"
      R"(<p:encryptedKey spinCount="100000" saltSize="16" blockSize="16" keyBits="256" hashSize="64" )"
      R"(cipherAlgorithm="AES" cipherChaining="ChainingModeCBC" hashAlgorithm="SHA512" saltValue=")" + zeros16 +
      R"(" encryptedVerifierHashInput=")" + zeros16 + R"(" encryptedVerifierHashValue=")" + base64Encode(Bytes(64)) +
      R"(" encryptedKeyValue=")" + base64Encode(Bytes(32)) +
      R"("/></keyEncryptor></keyEncryptors></encryption>)";
  // Eight bytes precede the XML: the version as two 16-bit numbers, 4 and 4, which marks Agile
  // encryption, then the 32-bit value 0x40.
  Bytes information(8);
  writeU16(information, 0, 4);
  writeU16(information, 2, 4);
  writeU32(information, 4, 0x40);
  information.insert(information.end(), xml.begin(), xml.end());
  return information;
}

// CryptoAPI encryption information with Access 2007's parameters
// (cryptoapi_encryption.cpp gives its layout); the verifier is zeros, there
// only to be replaced by the renewal.
Bytes cryptoApiTemplate() {
  constexpr std::uint32_t kFlags = 0x0C;  // CryptoAPI, document properties encrypted
  // The fixed part is eight 32-bit fields. Those at offsets 4, 24 and 28 are not written below and
  // stay zero.
  Bytes header(32);
  writeU32(header, 0, kFlags);
  writeU32(header, 8, 0x6801);   // RC4
  writeU32(header, 12, 0x8004);  // SHA-1
  writeU32(header, 16, 128);
  writeU32(header, 20, 1);  // PROV_RSA_FULL
  // The explicit '\0' becomes part of the string, so the UTF-16 name carries its terminator: 46
  // characters and the null make 94 bytes.
  const Bytes provider = utf8ToUtf16(std::string("Microsoft Enhanced Cryptographic Provider v1.0") + '\0');
  header.insert(header.end(), provider.begin(), provider.end());
  Bytes information(12);
  writeU16(information, 0, 4);
  writeU16(information, 2, 2);
  writeU32(information, 4, kFlags);
  // Taken after the provider name is appended, since the size covers it: 32 + 94 = 126. The flags
  // just above repeat those that open the header.
  writeU32(information, 8, static_cast<std::uint32_t>(header.size()));
  information.insert(information.end(), header.begin(), header.end());
  // The salt size, salt, encrypted verifier, hash size and encrypted hash follow one another, so
  // the hash size sits at 4 + 16 + 16 = 36.
  Bytes verifier(4 + 16 + 16 + 4 + 20);
  writeU32(verifier, 0, 16);
  writeU32(verifier, 36, 20);
  information.insert(information.end(), verifier.begin(), verifier.end());
  return information;
}

}  // namespace

// Names are matched exactly, case included: "RC4" is refused.
EncryptionScheme encryptionSchemeNamed(std::string_view name) {
  if (name == "agile") return EncryptionScheme::Agile;
  if (name == "rc4") return EncryptionScheme::CryptoApiRc4;
  throw Error(ErrorKind::InvalidRequest, "no encryption scheme '" + std::string(name) + "' (agile or rc4)");
}

void encryptDatabase(const fs::path& source, const fs::path& destination, EncryptionScheme scheme,
                     std::string_view password) {
  // The checks from here to the page count run before the destination file is created, so a
  // refused request makes no output.
  if (password.empty()) throw Error(ErrorKind::InvalidRequest, "an encrypted database needs a password");
  auto plain = Database::open(source);
  const Format& format = plain->format();
  if (!isAce(format)) throw Error(ErrorKind::InvalidRequest, source.string() + " is not an ACE database");
  if (plain->header().officeEncrypted())
    throw Error(ErrorKind::InvalidRequest, source.string() + " is encrypted already");
  PageFile& pages = plain->file();
  // The copy goes by whole pages, so bytes outside them would be lost without notice. The product
  // is widened to 64 bits before it is compared.
  if (pages.fileSize() != std::uint64_t{pages.pageCount()} * format.pageSize)
    throw Error(ErrorKind::Corrupt, source.string() + " does not end at a page's end");

  const auto encryption = OfficeEncryption::read(
      scheme == EncryptionScheme::Agile ? agileTemplate() : cryptoApiTemplate(), kTemplateEncodingKey);
  // One renewal must serve both the header and the pages: its keys are fresh, so a codec from
  // another renewal would not match what page 0 records.
  const OfficeEncryption::Renewal renewal = encryption->renew(password);
  DestinationFile out(destination);
  // Page 0 is stored by the header itself and does not go through the codec, which is why both
  // loops start at page 1.
  out.write(0, plain->header().storedWithOfficeEncryption(renewal));
  for (PageNumber number = 1; number < pages.pageCount(); ++number) {
    // Encoding works in place, so it gets its own copy; the source's page must stay plain for the
    // comparison below.
    Bytes page = *pages.page(number);
    encodePage(renewal.codec.get(), number, page);
    out.write(std::uint64_t{number} * format.pageSize, page);
  }

  // Opening by password derives the keys from what was written, so this tests the stored
  // information and not just the codec in memory.
  auto encrypted = Database::open(out.temporaryPath(), std::string(password));
  // Without the first test a copy left in plain form would pass the page comparison too.
  if (!encrypted->header().officeEncrypted() || encrypted->file().pageCount() != pages.pageCount())
    throw Error(ErrorKind::Internal, "the encrypted copy does not read back as encrypted");
  for (PageNumber number = 1; number < pages.pageCount(); ++number)
    if (*encrypted->file().page(number) != *pages.page(number))
      throw Error(ErrorKind::Internal,
                  "page " + std::to_string(number) + " of the encrypted copy does not decrypt to the source's");
  out.publish();
}

}  // namespace morvane::bench
