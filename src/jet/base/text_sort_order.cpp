#include "base/text_sort_order.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "jet/text_codec.h"
#include "base/text_sort_tables.h"

namespace morvane::jet {

namespace {

using sort_tables::CodeKind;

constexpr std::uint16_t kGeneralLocale = 1033;

// A text index key holds at most this many UTF-16 code units of the value,
// a memo's included.
constexpr std::size_t kMaxKeyCharacters = 255;

// One character's codes, as the generated tables give them.
struct CharCodes {
  CodeKind kind = CodeKind::Ignored;
  ByteView primary;
  ByteView secondary;
  std::uint8_t flag = 0;
};

// A generated table with each character's record located once.
class CodeIndex {
 public:
  explicit CodeIndex(const sort_tables::CodeTable& table)
      : records_(reinterpret_cast<const std::uint8_t*>(table.records), table.size) {
    starts_.reserve(table.characters);
    std::size_t at = 0;
    for (std::size_t c = 0; c < table.characters; ++c) {
      starts_.push_back(static_cast<std::uint32_t>(at));
      at += 2 + records_[at + 1];
      at += 1 + records_[at] + 1;
    }
    if (at != records_.size()) throw Error(ErrorKind::Internal, "the text sort order tables are inconsistent");
    for (std::size_t c = 0; c < simpleAscii_.size() && c < starts_.size(); ++c) {
      const CharCodes codes = (*this)[c];
      if (codes.kind != CodeKind::Simple || codes.primary.empty() || codes.primary.size() > kSimpleCodeBytes) continue;
      simpleAscii_[c].size = static_cast<std::uint8_t>(codes.primary.size());
      std::copy(codes.primary.begin(), codes.primary.end(), simpleAscii_[c].bytes);
    }
  }
  CodeIndex(const CodeIndex&) = delete;
  CodeIndex& operator=(const CodeIndex&) = delete;

  std::size_t size() const { return starts_.size(); }

  // An ASCII character's inline code when that is all it has
  // (CodeKind::Simple): most keys are of such characters alone.
  struct SimpleCode {
    std::uint8_t size = 0;  // none: the character has more, or is not listed
    std::uint8_t bytes[4] = {};
  };
  static constexpr std::size_t kSimpleCodeBytes = sizeof(SimpleCode::bytes);
  // Requires: `c` below 0x80.
  const SimpleCode& simpleAscii(unsigned char c) const { return simpleAscii_[c]; }

  CharCodes operator[](std::size_t c) const {
    std::size_t at = starts_[c];
    CharCodes codes;
    codes.kind = static_cast<CodeKind>(records_[at]);
    codes.primary = records_.subspan(at + 2, records_[at + 1]);
    at += 2 + records_[at + 1];
    codes.secondary = records_.subspan(at + 1, records_[at]);
    codes.flag = records_[at + 1 + records_[at]];
    return codes;
  }

 private:
  ByteView records_;
  std::vector<std::uint32_t> starts_;
  std::array<SimpleCode, 0x80> simpleAscii_{};
};

const CodeIndex& codesOf(TextSortOrder order) {
  static const CodeIndex general97(sort_tables::kGeneral97);
  static const CodeIndex generalLegacy(sort_tables::kGeneralLegacy);
  static const CodeIndex general(sort_tables::kGeneral);
  switch (order) {
    case TextSortOrder::General97: return general97;
    case TextSortOrder::GeneralLegacy: return generalLegacy;
    case TextSortOrder::General: break;
  }
  return general;
}

// The value as Jet indexes it: UTF-16 code units, cut to the key's length,
// trailing spaces dropped.
std::u16string keyCharacters(std::string_view text) {
  const Bytes utf16 = utf8ToUtf16(text);
  std::u16string units;
  for (std::size_t i = 0; i + 1 < utf16.size() && units.size() < kMaxKeyCharacters; i += 2)
    units.push_back(static_cast<char16_t>(utf16[i] | (utf16[i + 1] << 8)));
  while (!units.empty() && units.back() == u' ') units.pop_back();
  return units;
}

bool isAscii(std::u16string_view units) {
  return std::all_of(units.begin(), units.end(), [](char16_t c) { return c < 0x80; });
}

void append(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// Most keys are of plain ASCII text whose characters have inline codes
// alone: theirs come straight from the text, without its UTF-16 form.
// Promises: true, the inline codes of `text` (as keyCharacters cuts it)
// appended, when every character is ASCII of CodeKind::Simple; otherwise
// false, `key` as it was.
bool appendSimpleCodes(const CodeIndex& table, std::string_view text, Bytes& key) {
  std::size_t length = std::min(text.size(), kMaxKeyCharacters);
  while (length > 0 && text[length - 1] == ' ') --length;
  std::size_t size = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80 || table.simpleAscii(c).size == 0) return false;
    size += table.simpleAscii(c).size;
  }
  // Each code is copied whole, four bytes, and the next written over what
  // it does not use: a copy of a known size is a single store.
  const std::size_t start = key.size();
  key.resize(start + size + CodeIndex::kSimpleCodeBytes);
  std::uint8_t* out = key.data() + start;
  for (std::size_t i = 0; i < length; ++i) {
    const CodeIndex::SimpleCode& code = table.simpleAscii(static_cast<unsigned char>(text[i]));
    std::memcpy(out, code.bytes, CodeIndex::kSimpleCodeBytes);
    out += code.size;
  }
  key.resize(start + size);
  return true;
}

// --- Jet 3 General ---------------------------------------------------------
//
// Each character's inline code, then its accent codes packed as nibbles
// (high nibble first) between two 0 nibbles; a run of significant characters
// before an accented one is a nibble 2 each. Without accents the trailer is
// a single 00.

// Promises: the character's codes, or nothing for a character the table
// does not list (no Windows-1252 twin), which the key leaves out.
std::optional<CharCodes> general97Codes(char16_t c) {
  const CodeIndex& table = codesOf(TextSortOrder::General97);
  if (c < table.size()) return table[c];
  for (const auto& [from, to] : sort_tables::kGeneral97Mappings)
    if (from == c) return table[to];
  return std::nullopt;
}

class NibbleWriter {
 public:
  void write(std::uint8_t nibble) {
    if (count_ % 2 == 0)
      bytes_.push_back(static_cast<std::uint8_t>((nibble & 0x0F) << 4));
    else
      bytes_.back() |= nibble & 0x0F;
    ++count_;
  }
  bool empty() const { return count_ == 0; }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  std::size_t count_ = 0;
};

// Promises: `primaryEnd` set where the trailer begins; false when a
// character has no codes in the table.
bool appendGeneral97Key(const std::u16string& units, Bytes& key, std::size_t& primaryEnd) {
  constexpr std::uint8_t kBoundary = 0x0, kSignificantFill = 0x2;
  NibbleWriter accents;
  std::size_t significantRun = 0;
  bool everyCharacterListed = true;
  for (char16_t c : units) {
    const std::optional<CharCodes> listed = general97Codes(c);
    if (!listed) {
      everyCharacterListed = false;
      continue;
    }
    const CharCodes& codes = *listed;
    append(key, codes.primary);
    if (codes.kind == CodeKind::Significant) {
      ++significantRun;
    } else if (codes.kind != CodeKind::Simple && !codes.secondary.empty()) {
      if (accents.empty()) accents.write(kBoundary);
      for (; significantRun > 0; --significantRun) accents.write(kSignificantFill);
      accents.write(codes.secondary[0]);
    }
  }
  primaryEnd = key.size();
  if (accents.empty()) {
    key.push_back(0x00);
  } else {
    accents.write(kBoundary);
    append(key, accents.bytes());
  }
  return everyCharacterListed;
}

// --- Jet 4 General (both versions) -----------------------------------------
//
// Layout of a key:
//   inline codes of every character, then 01
//   accent codes, if any: per character with inline codes, its extra code
//     or 02 for none, trailing 00..02 bytes dropped
//   if flagged or unprintable characters: 01 01, then
//     flagged: their two-bit codes three to a byte (80 | a<<4 | b<<2 | c),
//       trailing 3s dropped, then FF 02 80 FF 80 (and FF if unprintables
//       follow)
//     unprintable: 01, then per character u16 big-endian (7 + 4 * its place
//       among the accent codes) | 0x8000, 06, its code
//   descending: 00, then every byte of the value so far inverted
//   00

// Surrogate code units have no table entry: their inline code is computed
// from the unit, and their extra code is 3F.
Bytes surrogateInlineCode(char16_t c) {
  int code;
  if (c < 0xDC00) {
    code = c - 10238;
  } else {
    const int inBlock = (c - 0xDC00) % 1024;
    const int offset = inBlock < 8 ? 9992 : inBlock < 262 ? 9990 : inBlock < 516 ? 9988 : inBlock < 770 ? 9986 : 9984;
    code = c - offset;
  }
  return Bytes{static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
}

class GeneralKeyWriter {
 public:
  void add(char16_t c, const CharCodes& codes, Bytes& key) {
    const std::size_t place = placed_;
    Bytes surrogate;
    ByteView primary = codes.primary;
    ByteView extra;
    if (codes.kind == CodeKind::Surrogate) {
      surrogate = surrogateInlineCode(c);
      primary = surrogate;
      extra = kSurrogateExtra;
    } else if (codes.kind == CodeKind::International || codes.kind == CodeKind::InternationalFlagged) {
      extra = codes.secondary;
    }
    if (!primary.empty()) {
      append(key, primary);
      ++placed_;
    }
    if (codes.kind == CodeKind::Simple) return;
    if (!extra.empty())
      addExtra(place, extra);
    else if (codes.kind == CodeKind::UnprintableModifier)
      modifyLastExtra(place, codes.flag);
    if (codes.kind == CodeKind::Unprintable) addUnprintable(place, codes.secondary);
    if (codes.kind == CodeKind::InternationalFlagged) flags_.push_back(codes.flag);
  }

  void finish(Bytes& key) {
    key.push_back(kEndText);
    while (!extra_.empty() && extra_.back() <= kNoExtra) extra_.pop_back();
    append(key, extra_);
    if (flags_.empty() && unprintable_.empty()) return;
    key.push_back(kEndText);
    key.push_back(kEndText);
    if (!flags_.empty()) {
      while (!flags_.empty() && flags_.back() == kFlagTwo) flags_.pop_back();
      for (std::size_t i = 0; i < flags_.size(); i += 3) {
        std::uint8_t packed = 0x80;
        for (std::size_t j = 0; j < 3 && i + j < flags_.size(); ++j)
          packed |= static_cast<std::uint8_t>(flags_[i + j] << (4 - 2 * j));
        key.push_back(packed);
      }
      append(key, kFlagsTrailer);
      if (!unprintable_.empty()) key.push_back(0xFF);
    }
    if (!unprintable_.empty()) {
      key.push_back(kEndText);
      append(key, unprintable_);
    }
  }

 private:
  static constexpr std::uint8_t kEndText = 0x01;
  static constexpr std::uint8_t kNoExtra = 0x02;
  static constexpr std::uint8_t kFlagTwo = 0x03;
  static constexpr std::uint8_t kSurrogateExtraBytes[1] = {0x3F};
  static constexpr ByteView kSurrogateExtra{kSurrogateExtraBytes};
  static constexpr std::uint8_t kFlagsTrailerBytes[5] = {0xFF, 0x02, 0x80, 0xFF, 0x80};
  static constexpr ByteView kFlagsTrailer{kFlagsTrailerBytes};

  // Pads the accent codes with "no extra code" up to character `place`.
  void padExtraTo(std::size_t place) {
    if (extraCharacters_ < place) {
      extra_.insert(extra_.end(), place - extraCharacters_, kNoExtra);
      extraCharacters_ = place;
    }
  }
  void addExtra(std::size_t place, ByteView extra) {
    started_ = true;
    padExtraTo(place);
    append(extra_, extra);
    ++extraCharacters_;
  }
  // A modifier adds to the last accent code written (padding included); with
  // none yet it starts the accent codes itself, without counting as a
  // character.
  void modifyLastExtra(std::size_t place, std::uint8_t amount) {
    started_ = true;
    padExtraTo(place);
    if (!extra_.empty()) {
      extra_.back() = static_cast<std::uint8_t>(extra_.back() + amount);
    } else {
      extra_.push_back(amount);
      modifierPrefix_ = 1;
    }
  }
  // An unprintable character's place counts the accent code bytes written so
  // far (padding still to come included, a leading modifier excluded).
  void addUnprintable(std::size_t place, ByteView code) {
    std::size_t at = place;
    if (started_) at = extra_.size() + (place - extraCharacters_) - modifierPrefix_;
    const std::uint16_t mark = static_cast<std::uint16_t>((7 + 4 * at) | 0x8000);
    unprintable_.push_back(static_cast<std::uint8_t>(mark >> 8));
    unprintable_.push_back(static_cast<std::uint8_t>(mark));
    unprintable_.push_back(0x06);
    append(unprintable_, code);
  }

  std::size_t placed_ = 0;  // characters with inline codes so far
  bool started_ = false;
  Bytes extra_;
  std::size_t extraCharacters_ = 0;
  std::size_t modifierPrefix_ = 0;
  Bytes unprintable_;
  std::vector<std::uint8_t> flags_;
};

std::string sortOrderName(const Column& column, bool withVersion) {
  std::string name = "sort order " + std::to_string(column.sortOrder);
  if (withVersion) name += " version " + std::to_string(column.sortOrderVersion);
  return name;
}

}  // namespace

TextSortOrder textSortOrderOf(const Format& format, const Column& column) {
  const bool jet4 = format.version != Version::Jet3;  // ACE keeps Jet 4's text keys
  if (column.sortOrder == kGeneralLocale) {
    if (!jet4) return TextSortOrder::General97;
    if (column.sortOrderVersion == 0) return TextSortOrder::GeneralLegacy;
    if (column.sortOrderVersion == 1) return TextSortOrder::General;
  }
  throw Error(ErrorKind::Unsupported,
              "index keys of text column \"" + column.name + "\" use " + sortOrderName(column, jet4) +
                  ", a collation this engine has no codes for");
}

TextKeyTrust appendTextKey(TextSortOrder order, std::string_view text, bool ascending, Bytes& key) {
  const std::size_t start = key.size();
  TextKeyTrust trust;
  if (order == TextSortOrder::General97) {
    const std::u16string units = keyCharacters(text);
    trust.exact = isAscii(units);
    // The primary weights end where the accents (or the trailer) begin.
    std::size_t primaryEnd = 0;
    const bool listed = appendGeneral97Key(units, key, primaryEnd);
    trust.verifiedEnd = listed ? primaryEnd : start;
    trust.unmarkedEnd = listed;
    if (!ascending) invertBytes(key, start, key.size());
    return trust;
  }
  const CodeIndex& table = codesOf(order);
  GeneralKeyWriter writer;
  if (appendSimpleCodes(table, text, key)) {
    trust.exact = true;
  } else {
    const std::u16string units = keyCharacters(text);
    trust.exact = isAscii(units);
    for (char16_t c : units) writer.add(c, table[c], key);
  }
  trust.verifiedEnd = key.size() + 1;  // the inline codes and the mark that ends them
  writer.finish(key);
  if (!ascending) {
    key.push_back(0x00);
    invertBytes(key, start, key.size());
  }
  key.push_back(0x00);
  return trust;
}

}  // namespace morvane::jet
