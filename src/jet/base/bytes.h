#ifndef MORVANE_JET_BYTES_H
#define MORVANE_JET_BYTES_H

// Bounds-checked reads of the little-endian (and, in index keys, big-endian)
// integers that Jet stores. Every read names what it was reading so that a
// damaged structure fails with a message saying where.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jet/bytes.h"
#include "jet/error.h"

namespace morvane::jet {

// Throws Error (Corrupt, "<what>: read of N bytes at M runs past ...").
[[noreturn]] void failRange(ByteView bytes, std::size_t offset, std::size_t length, const char* what);
// Throws that Error unless [offset, offset+length) lies inside `bytes`.
// Inline, as it runs on every field of every row: only the throw is not.
inline void requireRange(ByteView bytes, std::size_t offset, std::size_t length, const char* what) {
  if (offset > bytes.size() || length > bytes.size() - offset) failRange(bytes, offset, length, what);
}

inline std::uint8_t readU8(ByteView b, std::size_t at, const char* what) {
  requireRange(b, at, 1, what);
  return b[at];
}
inline std::uint16_t readU16(ByteView b, std::size_t at, const char* what) {
  requireRange(b, at, 2, what);
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t readU24(ByteView b, std::size_t at, const char* what) {
  requireRange(b, at, 3, what);
  return b[at] | (b[at + 1] << 8) | (static_cast<std::uint32_t>(b[at + 2]) << 16);
}
inline std::uint32_t readU32(ByteView b, std::size_t at, const char* what) {
  requireRange(b, at, 4, what);
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
inline std::uint64_t readU64(ByteView b, std::size_t at, const char* what) {
  return readU32(b, at, what) | (static_cast<std::uint64_t>(readU32(b, at + 4, what)) << 32);
}
inline std::uint32_t readU24BigEndian(ByteView b, std::size_t at, const char* what) {
  requireRange(b, at, 3, what);
  return (static_cast<std::uint32_t>(b[at]) << 16) | (b[at + 1] << 8) | b[at + 2];
}
inline std::uint32_t readU32BigEndian(ByteView b, std::size_t at, const char* what) {
  requireRange(b, at, 4, what);
  return (static_cast<std::uint32_t>(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}
// Inverts every bit of bytes [from, to): what a descending index key does
// to its columns' bytes.
inline void invertBytes(Bytes& bytes, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) bytes[i] = static_cast<std::uint8_t>(~bytes[i]);
}
// The writers' counterparts: little-endian stores into a buffer the caller
// has sized.
inline void writeU16(std::span<std::uint8_t> b, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 2; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void writeU24(std::span<std::uint8_t> b, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 3; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void writeU32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline ByteView subView(ByteView b, std::size_t at, std::size_t length, const char* what) {
  requireRange(b, at, length, what);
  return b.subspan(at, length);
}

}  // namespace morvane::jet

#endif
