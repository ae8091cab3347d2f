#ifndef MORVANE_JET_TABLE_DEFINITION_FORMAT_H
#define MORVANE_JET_TABLE_DEFINITION_FORMAT_H

// A table definition: a chain of type-2 pages joined into one buffer (the
// first page whole, then each next page without its 8-byte head), so that
// fields may straddle page boundaries. Each page:
//   0  u8   type 2
//   1  u8   1
//   2  u16  Jet 3: "VC"; Jet 4: the free space the page has beyond eight bytes
//   4  u32  next page of the chain (0 at the end)
// The joined buffer, offsets from format.h (Jet 3 / Jet 4 sizes):
//   header          u32 length of the joined definition (header included,
//                   up to its end marker); Jet 4: u32 tag 1625, repeated at
//                   the head of every column and logical index block (real
//                   index blocks: 1923); row count, autonumber seed (Jet 4:
//                   then u8 1, three zeros, the complex columns' seed, eight
//                   bytes of residue), table type (0x4E user,
//                   0x53 system), max columns, variable columns, column
//                   count, logical and real index counts, owned map and
//                   free-space map (each a row pointer)
//   per real index  row-count statistics (8 / 12 bytes)
//   per column      a column block (18 / 25 bytes); ACE complex columns keep
//                   their u32 complex id where text keeps its sort order
//   per column      its name (u8 length + code page bytes / u16 length + UTF-16LE)
//   per real index  10 x (u16 column number, 0xFFFF none; u8 1 ascending),
//                   owned map, u32 root page, flags (39 / 52 bytes)
//   per logical     number, real index, related table type, related index,
//   index           related table page, cascade flags, kind (20 / 28 bytes)
//   per logical     its name
//   index
//   repeated        u16 column number, owned map, free map of a long-value
//                   column; ends with column number 0xFFFF, the end marker
// Jet 3 keeps a sort order at offset 9 of every column block; unused index
// column slots keep residue in their order byte.

#include <cstddef>
#include <cstdint>

namespace morvane::jet {

// The head of every page of a chain.
inline constexpr std::size_t kDefinitionPageHeaderSize = 8;
inline constexpr std::size_t kDefinitionNextPageOffset = 4;
// Jet 3 writes "VC" here; Jet 4 the page's free space beyond eight bytes.
inline constexpr std::size_t kDefinitionTagOffset = 2;

// Promises: how many bytes of the joined definition a page of `pageSize`
// holds past its head.
inline constexpr std::size_t definitionPageBodySize(std::uint32_t pageSize) {
  return pageSize - kDefinitionPageHeaderSize;
}
// Promises: where the bytes of the chain's page `index` (0 the first) begin
// in the joined definition.
inline constexpr std::size_t definitionPageBodyStart(std::size_t index, std::uint32_t pageSize) {
  return kDefinitionPageHeaderSize + index * definitionPageBodySize(pageSize);
}

// Promises: which page of the chain (0 the first) holds byte `joinedOffset`
// of the joined definition; it lies there at kDefinitionPageHeaderSize +
// joinedOffset - definitionPageBodyStart(page).
inline constexpr std::size_t definitionPageHolding(std::size_t joinedOffset, std::uint32_t pageSize) {
  return joinedOffset < kDefinitionPageHeaderSize
             ? 0
             : (joinedOffset - kDefinitionPageHeaderSize) / definitionPageBodySize(pageSize);
}

// The joined header's fields that format.h does not list, being the same
// wherever a format has them.
inline constexpr std::size_t kDefinitionLengthOffset = 8;
// Jet 4 tags each definition, column block and logical index block with
// one number, each real index block with another (what they mean is
// unknown; Access writes them on every one).
inline constexpr std::size_t kJet4DefinitionTagOffset = 12;
inline constexpr std::uint32_t kJet4DefinitionTag = 1625;
inline constexpr std::uint32_t kJet4RealIndexTag = 1923;
// Jet 4: the byte after the autonumber seed, 1 in every definition Access
// writes.
inline constexpr std::size_t kJet4AutoNumberFlagOffset = 24;

// Table types.
inline constexpr std::uint8_t kUserTableType = 0x4E;
inline constexpr std::uint8_t kSystemTableType = 0x53;

// Jet 3: where a column block keeps its sort order.
inline constexpr std::size_t kJet3SortOrderOffset = 9;
// Column flags.
inline constexpr std::uint8_t kColumnFixedLength = 0x01;
inline constexpr std::uint8_t kColumnUpdatable = 0x02;

// A real index block names its columns in ten slots of three bytes (u16
// column number, u8 1 ascending), from Format::realIndexColumnsOffset.
inline constexpr std::size_t kIndexColumnSlots = 10;
inline constexpr std::size_t kIndexColumnSlotSize = 3;
inline constexpr std::size_t kIndexColumnOrderOffset = 2;
// The column number of an unused slot, and the long-value map list's end.
inline constexpr std::uint16_t kNoColumn = 0xFFFF;

// A logical index block's fields, from Format::logicalIndexFieldsOffset.
inline constexpr std::size_t kLogicalIndexNumberOffset = 0;
inline constexpr std::size_t kLogicalIndexRealIndexOffset = 4;
inline constexpr std::size_t kLogicalIndexRelatedTableTypeOffset = 8;
inline constexpr std::size_t kLogicalIndexRelatedIndexOffset = 9;
inline constexpr std::size_t kLogicalIndexRelatedTableOffset = 13;
inline constexpr std::size_t kLogicalIndexCascadeUpdatesOffset = 17;
inline constexpr std::size_t kLogicalIndexCascadeDeletesOffset = 18;
inline constexpr std::size_t kLogicalIndexKindOffset = 19;

// An entry of the long-value map list.
inline constexpr std::size_t kLongValueMapsEntrySize = 10;
inline constexpr std::size_t kLongValueMapsOwnedOffset = 2;
inline constexpr std::size_t kLongValueMapsFreeOffset = 6;

}  // namespace morvane::jet

#endif
