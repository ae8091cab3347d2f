#ifndef MORVANE_JET_MIX_H
#define MORVANE_JET_MIX_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace morvane::jet {

// splitmix64's finalizer: a bijection whose every input bit moves every
// output bit. The digests that compare sets of index entries and the rows
// of a copy build on it and on foldedProduct.
inline std::uint64_t mix64(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// The two halves of a full 64 by 64 bit product, folded: every bit of
// either factor reaches every bit of the result, in one multiplication.
inline std::uint64_t foldedProduct(std::uint64_t x, std::uint64_t y) {
  __extension__ using Product = unsigned __int128;  // GCC's and Clang's, on 64-bit targets
  const Product product = static_cast<Product>(x) * y;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// Promises: the 8 (4) bytes at `bytes` as one number, in the machine's
// order: digests read words so, whatever their place.
inline std::uint64_t load64(const std::uint8_t* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}
inline std::uint32_t load32(const std::uint8_t* bytes) {
  std::uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Requires: `size` at most 16.
// Promises: the `size` bytes at `bytes` as two words that together hold
// every one of them, read overlapping when they are fewer than 16 (zero
// for none): with `size` known, different bytes give different words. A
// few loads, where copying a variable length would be a call.
inline std::pair<std::uint64_t, std::uint64_t> shortBytesAsWords(const std::uint8_t* bytes, std::size_t size) {
  if (size >= 8) return {load64(bytes), load64(bytes + size - 8)};
  if (size >= 4) return {load32(bytes), load32(bytes + size - 4)};
  if (size > 0) return {std::uint64_t{bytes[0]} << 16 | std::uint64_t{bytes[size / 2]} << 8 | bytes[size - 1], 0};
  return {0, 0};
}

}  // namespace morvane::jet

#endif
