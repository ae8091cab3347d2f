#include "compact/copy_digest.h"

#include <cstring>

#include "storage/long_value.h"
#include "storage/long_value_format.h"

namespace morvane::jet {

namespace {

// A row pointer as one number, none lost.
std::uint64_t placeOf(RowPointer row) { return std::uint64_t{row.page} << 8 | row.row; }

// The two halves of a full 64 by 64 bit product, folded: every bit of
// either factor reaches every bit of the result.
std::uint64_t foldedProduct(std::uint64_t x, std::uint64_t y) {
  const unsigned __int128 product = static_cast<unsigned __int128>(x) * y;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// splitmix64's finalizer: a bijection whose every input bit moves every
// output bit.
std::uint64_t mix(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

std::uint64_t loadWord(const std::uint8_t* bytes, std::size_t length) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, length);
  return word;
}

}  // namespace

void StreamDigest::block(std::uint64_t x, std::uint64_t y) {
  a_ = foldedProduct(a_ ^ x ^ 0xA0761D6478BD642FULL, y ^ 0xE7037ED1A0B428DBULL);
  b_ = foldedProduct(b_ ^ y ^ 0x8EBC6AF09C88C6E3ULL, x ^ 0x589965CC75374CC3ULL);
}

void StreamDigest::add(ByteView bytes) {
  add(std::uint64_t{bytes.size()});
  std::size_t at = 0;
  for (; at + 16 <= bytes.size(); at += 16) block(loadWord(&bytes[at], 8), loadWord(&bytes[at + 8], 8));
  const std::size_t rest = bytes.size() - at;
  if (rest > 8) block(loadWord(&bytes[at], 8), loadWord(&bytes[at + 8], rest - 8));
  else if (rest > 0) block(loadWord(&bytes[at], rest), 0);
}

void StreamDigest::add(std::uint64_t value) { block(value, ~value); }

void RowsDigest::addRow(RowPointer place) {
  digest_.add(placeOf(place));
  ++count_;
}

namespace {
std::uint64_t fieldHead(const RowField& field, std::uint64_t kind) {
  return kind << 2 | std::uint64_t{field.present} << 1 | std::uint64_t{field.isNull};
}
}  // namespace

void RowsDigest::addField(const RowField& field) {
  digest_.add(fieldHead(field, 0));
  digest_.add(field.bytes);
}

void RowsDigest::addLongValueField(const RowField& field) {
  digest_.add(fieldHead(field, 1));
  digest_.add(field.bytes.first(kLongValuePointerOffset));
  digest_.add(field.bytes.subspan(kLongValuePointerOffset + kLongValuePointerSize));
}

void RowsDigest::addLongValueData(ByteView data) { digest_.add(data); }

void RowsDigest::addObjectId(const RowField& field, std::int32_t copyId) {
  digest_.add(fieldHead(field, 2));
  digest_.add(std::uint64_t{field.bytes.size()});
  digest_.add(static_cast<std::uint64_t>(static_cast<std::uint32_t>(copyId)));
}

bool storedOutOfLine(const RowField& field) { return readLongValueField(field.bytes).kind != LongValueKind::Inline; }

void EntriesDigest::add(ByteView key, RowPointer row) {
  StreamDigest entry;
  entry.add(placeOf(row));
  entry.add(key);
  const auto [a, b] = entry.value();
  sums_[0] += mix(a);
  sums_[1] += mix(b);
  ++count_;
}

}  // namespace morvane::jet
