#ifndef MORVANE_JET_INDEX_KEY_FORMAT_H
#define MORVANE_JET_INDEX_KEY_FORMAT_H

// An index key, the same in Jet 3, Jet 4 and ACE: per index column, in the
// index's column order, one of
//   null       00 (descending FF), nothing more
//   non-null   7F (descending 80), then the value's bytes, which sort as
//              the values do, every byte inverted when descending:
//     byte               the byte
//     integer, long,     big-endian two's complement, sign bit flipped
//     currency
//     single, double,    big-endian IEEE; positive: sign bit flipped,
//     date/time          negative: every bit inverted
//     boolean            00 true, FF false; never null (a missing boolean is
//                        false)
//     numeric            sign byte then the 16-byte magnitude big-endian;
//                        negative inverted; then the sign byte set to FF
//                        (positive) or 00 (negative), after any inversion
//     GUID, binary       8-byte groups each followed by 09; the last group
//                        zero-padded and followed by its length (a
//                        descending key inverts the data, the 09s excepted)
//                        GUIDs in their text order (the first three fields
//                        big-endian)
//     date/time extended the 42 bytes the row stores, as binary
//     text, memo         the column's collation: text_sort_order.h
// An entry then follows the key with its row pointer: index_tree.h.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "jet/column.h"

namespace morvane::jet {

inline constexpr std::uint8_t kKeyAscendingStart = 0x7F;
inline constexpr std::uint8_t kKeyDescendingStart = 0x80;
inline constexpr std::uint8_t kKeyAscendingNull = 0x00;
inline constexpr std::uint8_t kKeyDescendingNull = 0xFF;
inline constexpr std::uint8_t kKeyTrue = 0x00;
inline constexpr std::uint8_t kKeyFalse = 0xFF;
// Binary, GUID and extended date/time values go in groups of eight bytes.
inline constexpr std::size_t kKeyBinaryGroup = 8;
inline constexpr std::uint8_t kKeyMoreGroupsFollow = 0x09;

// Promises: true when `flag` opens a column's non-null value.
inline constexpr bool opensKeyValue(std::uint8_t flag) {
  return flag == kKeyAscendingStart || flag == kKeyDescendingStart;
}

// Promises: how many bytes a non-null value of `type` takes in a key after
// its flag byte, when that is fixed: numbers and dates keep their stored
// size; nothing for the types whose key has a size of its own.
inline std::optional<std::size_t> keyValueSizeOf(ColumnType type) {
  if (type == ColumnType::Boolean || type == ColumnType::Guid || type == ColumnType::Numeric) return std::nullopt;
  return fixedSizeOf(type);
}

// Requires: `out` holds 1 to 8 bytes.
// Promises: `value` in them as an integer key (big-endian two's complement
// of out.size() bytes, sign bit flipped), every byte inverted unless
// `ascending`.
inline void putKeyInteger(std::span<std::uint8_t> out, std::int64_t value, bool ascending) {
  const auto bits = static_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(bits >> (8 * (out.size() - 1 - i)));
  out[0] ^= 0x80;
  if (!ascending)
    for (std::uint8_t& byte : out) byte = static_cast<std::uint8_t>(~byte);
}

// Requires: `in` holds 1 to 8 bytes written as putKeyInteger writes them.
// Promises: the integer they hold.
inline std::int64_t keyInteger(std::span<const std::uint8_t> in, bool ascending) {
  std::uint64_t bits = 0;
  for (std::uint8_t byte : in) bits = bits << 8 | static_cast<std::uint8_t>(ascending ? byte : ~byte);
  const unsigned unused = 64 - 8 * static_cast<unsigned>(in.size());
  bits ^= std::uint64_t{0x80} << (8 * (in.size() - 1));
  return static_cast<std::int64_t>(bits << unused) >> unused;
}

}  // namespace morvane::jet

#endif
