#ifndef MORVANE_JET_MIX_H
#define MORVANE_JET_MIX_H

#include <cstdint>

namespace morvane::jet {

// splitmix64's finalizer: a bijection whose every input bit moves every
// output bit. The digests that compare sets of index entries and the rows
// of a copy build on it.
inline std::uint64_t mix64(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

}  // namespace morvane::jet

#endif
