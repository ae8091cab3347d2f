#ifndef MORVANE_JET_FORMAT_H
#define MORVANE_JET_FORMAT_H

// Where each field lives in the Jet formats. Every structure's layout is
// described once, in its layout header in storage/ (docs/jet-format.md lists
// them); this table holds only the offsets and sizes that differ between
// Jet 3 (Access 97) and Jet 4 (Access 2000-2003).
// ACE (Access 2007 and later) keeps Jet 4's layout: its versions differ in
// what they store (new column types, Office encryption), not where.

#include <cstddef>
#include <cstdint>

namespace morvane::jet {

enum class Version { Jet3, Jet4, Ace2007, Ace2010, Ace2013, Ace2016, Ace2019 };

struct Format {
  Version version;
  const char* name;  // "Jet3", "Jet4", "ACE2007" ... "ACE2019"
  std::uint32_t pageSize;

  // Header page (page 0): see storage/header.cpp.
  std::size_t maskedHeaderLength;
  std::size_t passwordLength;
  std::size_t sortOrderOffset;
  std::size_t sortOrderSize;
  std::size_t creationDateOffset;  // 0: this format keeps no creation date there

  // Data pages: see storage/data_page_format.h.
  std::size_t dataPageRowCountOffset;
  std::size_t dataPageRowTableOffset;

  // Rows: see storage/row_format.h.
  std::size_t rowColumnCountSize;  // 1 (Jet 3) or 2 (Jet 4); also var-table entry size
  bool textIsUnicode;              // Jet 4 text is UTF-16LE, Jet 3 text is in a code page

  // Table definitions: see storage/table_definition_format.h.
  std::size_t tdefRowCountOffset;
  std::size_t tdefAutoNumberOffset;
  std::size_t tdefTableTypeOffset;
  std::size_t tdefMaxColumnsOffset;
  std::size_t tdefVarColumnsOffset;
  std::size_t tdefColumnCountOffset;
  std::size_t tdefLogicalIndexCountOffset;
  std::size_t tdefRealIndexCountOffset;
  std::size_t tdefOwnedMapOffset;
  std::size_t tdefFreeMapOffset;
  std::size_t tdefHeaderSize;
  std::size_t realIndexStatsSize;
  std::size_t columnBlockSize;
  std::size_t columnNumberOffset;
  std::size_t columnVarIndexOffset;
  std::size_t columnIdOffset;
  std::size_t columnMiscOffset;  // precision, scale / sort order or code page
  std::size_t columnFlagsOffset;
  std::size_t columnExtFlagsOffset;  // 0: no such byte in this format
  std::size_t columnFixedOffsetOffset;
  std::size_t columnLengthOffset;
  std::size_t nameLengthSize;  // 1 (Jet 3 names in the code page) or 2 (Jet 4, UTF-16LE)
  std::size_t realIndexBlockSize;
  std::size_t realIndexColumnsOffset;
  std::size_t realIndexMapOffset;
  std::size_t realIndexRootOffset;
  std::size_t realIndexFlagsOffset;
  std::size_t logicalIndexBlockSize;
  std::size_t logicalIndexFieldsOffset;  // 4 in Jet 4: a structure tag comes first

  // Index pages: see storage/index_page_format.h.
  std::size_t indexPrevPageOffset;
  std::size_t indexNextPageOffset;
  std::size_t indexTailPageOffset;
  std::size_t indexPrefixLengthOffset;
  std::size_t indexPrefixLengthSize;  // Jet 3: one byte, the page's level follows
  std::size_t indexEntryMaskOffset;
  std::size_t indexEntryMaskSize;
};

// Requires nothing. Promises the layout of `version`, alive for the program.
const Format& formatOf(Version version);

// True for the formats of Access 2007 and later.
inline bool isAce(const Format& format) { return format.version >= Version::Ace2007; }

}  // namespace morvane::jet

#endif
