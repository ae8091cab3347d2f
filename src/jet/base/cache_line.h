#ifndef MORVANE_JET_CACHE_LINE_H
#define MORVANE_JET_CACHE_LINE_H

#include <cstddef>

namespace morvane::jet {

// The span of memory a core takes in one piece (x86-64's): state two threads
// write apart is kept this far apart, so that each thread's writes do not
// take the line away from the other.
inline constexpr std::size_t kCacheLine = 64;

}  // namespace morvane::jet

#endif
