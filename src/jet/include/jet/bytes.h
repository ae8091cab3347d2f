#ifndef MORVANE_JET_PUBLIC_BYTES_H
#define MORVANE_JET_PUBLIC_BYTES_H

// The engine's byte buffers: what it reads from a file and hands on (binary
// values, raw definitions). The bounds-checked reads of them are the
// engine's own (base/bytes.h).

#include <cstdint>
#include <span>
#include <vector>

namespace morvane::jet {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

}  // namespace morvane::jet

#endif
