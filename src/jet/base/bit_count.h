#ifndef MORVANE_JET_BIT_COUNT_H
#define MORVANE_JET_BIT_COUNT_H

#include <bit>
#include <cstdint>

namespace morvane::jet {

// Promises: the number of bits set in `word`.
// Built for the baseline x86-64 target, which lacks the popcnt instruction,
// std::popcount is a call into the compiler's runtime that counts a byte at
// a time; the ranks of rows among a page's (RowPlaces, RowSet) count bits
// for every index entry a compaction maps, so they are counted inline here.
inline unsigned countSetBits(std::uint64_t word) {
#if defined(__POPCNT__) || !defined(__x86_64__)
  return static_cast<unsigned>(std::popcount(word));
#else
  word -= (word >> 1) & 0x5555555555555555ULL;
  word = (word & 0x3333333333333333ULL) + ((word >> 2) & 0x3333333333333333ULL);
  word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<unsigned>((word * 0x0101010101010101ULL) >> 56);
#endif
}

}  // namespace morvane::jet

#endif
