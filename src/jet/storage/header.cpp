#include "storage/header.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "encryption/rc4.h"
#include "jet/text_codec.h"

// Page 0 layout (little-endian):
//   0x00  u8    page type, 0
//   0x04  15    engine name: "Standard Jet DB" (Jet 3, Jet 4), "Standard ACE DB"
//   0x14  u8    format: 0 Jet 3, 1 Jet 4; ACE: 2 Access 2007, 3 2010, 4 2013,
//               5 2016, 6 2019
//   0x18  ...   masked region, 126 (Jet 3) or 128 (Jet 4) bytes, XORed with
//               the RC4 key stream of the fixed key 0x6B39DAC7. Inside it:
//   0x3A  u16   sort order (Jet 3)
//   0x3C  u16   code page
//   0x3E  u32   encoding key; non-zero means every later page is RC4-encoded
//   0x42  20/40 password (Jet 3 in the code page, Jet 4 UTF-16LE), zero-padded;
//               Jet 4 XORs it again with the four little-endian bytes of the
//               creation date truncated to an integer
//   0x6E  u32   sort order (Jet 4)
//   0x72  f64   creation date (Jet 4, ACE)
//   0x299 u16   ACE only, when the encoding key is not zero: the length of
//               the Office encryption information that follows
//               (office_encryption.cpp)
// An ACE database with a password is always encrypted that way: pages are
// then encrypted with keys derived from the password and the encoding key,
// so the Jet 4 password field and RC4 page encoding do not apply to it.
namespace morvane::jet {

namespace {

constexpr std::size_t kEngineNameOffset = 0x04;
constexpr std::size_t kVersionOffset = 0x14;
constexpr std::size_t kMaskedOffset = 0x18;
constexpr std::size_t kCodePageOffset = 0x3C;
constexpr std::size_t kEncodingKeyOffset = 0x3E;
constexpr std::size_t kPasswordOffset = 0x42;
constexpr std::uint32_t kHeaderMaskKey = 0x6B39DAC7;
constexpr std::size_t kEncryptionInfoOffset = 0x299;
constexpr std::string_view kJetEngineName = "Standard Jet DB";
constexpr std::string_view kAceEngineName = "Standard ACE DB";

bool hasEngineName(ByteView page, std::string_view name) {
  return std::memcmp(page.data() + kEngineNameOffset, name.data(), name.size()) == 0;
}

std::optional<Version> versionOf(ByteView page) {
  const std::uint8_t code = page[kVersionOffset];
  if (hasEngineName(page, kJetEngineName) && code <= 1) return code == 0 ? Version::Jet3 : Version::Jet4;
  if (!hasEngineName(page, kAceEngineName)) return std::nullopt;
  switch (code) {
    case 2: return Version::Ace2007;
    case 3: return Version::Ace2010;
    case 4: return Version::Ace2013;
    case 5: return Version::Ace2016;
    case 6: return Version::Ace2019;
    default: return std::nullopt;
  }
}

}  // namespace

Header Header::parse(ByteView firstPage) {
  if (firstPage.size() < 2048 || firstPage[0] != 0) throw Error(ErrorKind::NotJet, kUnrecognizedFormat);
  const std::optional<Version> version = versionOf(firstPage);
  if (!version) throw Error(ErrorKind::NotJet, kUnrecognizedFormat);
  const Format& format = formatOf(*version);
  if (firstPage.size() < format.pageSize) throw Error(ErrorKind::NotJet, kUnrecognizedFormat);
  Bytes page(firstPage.begin(), firstPage.begin() + format.pageSize);
  applyRc4(kHeaderMaskKey, std::span(page).subspan(kMaskedOffset, format.maskedHeaderLength));
  return Header(format, std::move(page));
}

std::uint16_t Header::codePage() const { return readU16(page_, kCodePageOffset, "header code page"); }

std::uint32_t Header::sortOrder() const {
  return format_->sortOrderSize == 2 ? readU16(page_, format_->sortOrderOffset, "header sort order")
                                     : readU32(page_, format_->sortOrderOffset, "header sort order");
}

std::uint32_t Header::encodingKey() const {
  return isAce(*format_) ? 0 : readU32(page_, kEncodingKeyOffset, "header encoding key");
}

bool Header::officeEncrypted() const {
  return isAce(*format_) && readU32(page_, kEncodingKeyOffset, "header encoding key") != 0;
}

std::unique_ptr<OfficeEncryption> Header::officeEncryption() const {
  if (!officeEncrypted()) return nullptr;
  const std::size_t length = readU16(page_, kEncryptionInfoOffset, "encryption information length");
  return OfficeEncryption::read(subView(page_, kEncryptionInfoOffset + 2, length, "encryption information"),
                                readU32(page_, kEncodingKeyOffset, "header encoding key"));
}

Bytes Header::storedWithOfficeEncryption(const OfficeEncryption::Renewal& renewal) const {
  const std::size_t oldLength = readU16(page_, kEncryptionInfoOffset, "encryption information length");
  const std::size_t length = renewal.information.size();
  if (kEncryptionInfoOffset + 2 + std::max(length, oldLength) > page_.size() || length > 0xFFFF)
    throw Error(ErrorKind::Corrupt, "the encryption information does not fit the header page");
  Bytes page = page_;
  writeU32(page, kEncodingKeyOffset, renewal.encodingKey);
  writeU16(page, kEncryptionInfoOffset, static_cast<std::uint32_t>(length));
  const auto start = page.begin() + kEncryptionInfoOffset + 2;
  std::fill(start, start + static_cast<std::ptrdiff_t>(oldLength), 0);
  std::copy(renewal.information.begin(), renewal.information.end(), start);
  applyRc4(kHeaderMaskKey, std::span(page).subspan(kMaskedOffset, format_->maskedHeaderLength));
  return page;
}

std::optional<double> Header::creationDate() const {
  if (format_->creationDateOffset == 0) return std::nullopt;
  std::uint64_t bits = readU64(page_, format_->creationDateOffset, "header creation date");
  double date;
  std::memcpy(&date, &bits, sizeof date);
  return date;
}

void Header::maskPassword(Bytes& field) const {
  if (auto date = creationDate()) {
    // Truncation as the engine does it: a double to a 32-bit integer.
    const bool fits = std::isfinite(*date) && *date > -2147483648.0 && *date < 2147483648.0;
    auto mask = fits ? static_cast<std::uint32_t>(static_cast<std::int32_t>(*date)) : 0u;
    for (std::size_t i = 0; i < field.size(); ++i) field[i] ^= static_cast<std::uint8_t>(mask >> (8 * (i % 4)));
  }
}

Bytes Header::passwordField() const {
  Bytes field(page_.begin() + kPasswordOffset, page_.begin() + kPasswordOffset + format_->passwordLength);
  maskPassword(field);
  return field;
}

Bytes Header::storedWithPassword(std::string_view password) const {
  if (isAce(*format_) && !password.empty())
    throw Error(ErrorKind::Unsupported,
                "an " + std::string(format_->name) +
                    " database password means Office encryption, which the engine writes only for a copy of an "
                    "encrypted database");
  Bytes field = format_->textIsUnicode ? utf8ToUtf16(password) : utf8ToCodePage(password, codePage());
  if (field.size() > format_->passwordLength)
    throw Error(ErrorKind::InvalidRequest,
                "the password is longer than a " + std::string(format_->name) + " database allows");
  field.resize(format_->passwordLength, 0);
  maskPassword(field);
  Bytes page = page_;
  std::copy(field.begin(), field.end(), page.begin() + kPasswordOffset);
  applyRc4(kHeaderMaskKey, std::span(page).subspan(kMaskedOffset, format_->maskedHeaderLength));
  return page;
}

bool Header::hasPassword() const {
  if (isAce(*format_)) return officeEncrypted();
  Bytes field = passwordField();
  return std::any_of(field.begin(), field.end(), [](std::uint8_t b) { return b != 0; });
}

bool Header::acceptsPassword(std::string_view password) const {
  if (!hasPassword()) return true;
  Bytes given = format_->textIsUnicode ? utf8ToUtf16(password) : utf8ToCodePage(password, codePage());
  if (given.size() > format_->passwordLength) return false;
  given.resize(format_->passwordLength, 0);
  return given == passwordField();
}

}  // namespace morvane::jet
