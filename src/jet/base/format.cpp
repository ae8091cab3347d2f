/*
 * Holds one constant layout table for each Jet and ACE version and hands out references to them.
 * Jet 3 and Jet 4 are written out in full; the ACE tables are copies of Jet 4's with another
 * version and name, so a change to a Jet 4 offset reaches them too. The tables are built at
 * compile time, so formatOf needs no setup call and no lock.
 */
#include "base/format.h"

namespace morvane::jet {

namespace {

// The initializers must keep the order in which Format declares its fields, and a field left out
// would silently become 0. A 0 has two meanings here: creationDateOffset and columnExtFlagsOffset
// use it for an absent field, while realIndexColumnsOffset and logicalIndexFieldsOffset really
// start at byte 0 of their block.
constexpr Format kJet3{
    .version = Version::Jet3,
    .name = "Jet3",
    .pageSize = 2048,
    .maskedHeaderLength = 126,
    .passwordLength = 20,
    .sortOrderOffset = 0x3A,
    .sortOrderSize = 2,
    .creationDateOffset = 0,
    .dataPageRowCountOffset = 8,
    .dataPageRowTableOffset = 10,
    .rowColumnCountSize = 1,
    .textIsUnicode = false,
    .tdefRowCountOffset = 12,
    .tdefAutoNumberOffset = 16,
    .tdefTableTypeOffset = 20,
    .tdefMaxColumnsOffset = 21,
    .tdefVarColumnsOffset = 23,
    .tdefColumnCountOffset = 25,
    .tdefLogicalIndexCountOffset = 27,
    .tdefRealIndexCountOffset = 31,
    .tdefOwnedMapOffset = 35,
    .tdefFreeMapOffset = 39,
    .tdefHeaderSize = 43,
    .realIndexStatsSize = 8,
    .columnBlockSize = 18,
    .columnNumberOffset = 1,
    .columnVarIndexOffset = 3,
    .columnIdOffset = 5,
    .columnMiscOffset = 11,
    .columnFlagsOffset = 13,
    .columnExtFlagsOffset = 0,
    .columnFixedOffsetOffset = 14,
    .columnLengthOffset = 16,
    .nameLengthSize = 1,
    .realIndexBlockSize = 39,
    .realIndexColumnsOffset = 0,
    .realIndexMapOffset = 30,
    .realIndexRootOffset = 34,
    .realIndexFlagsOffset = 38,
    .logicalIndexBlockSize = 20,
    .logicalIndexFieldsOffset = 0,
    .indexPrevPageOffset = 8,
    .indexNextPageOffset = 12,
    .indexTailPageOffset = 16,
    .indexPrefixLengthOffset = 20,
    .indexPrefixLengthSize = 1,
    .indexEntryMaskOffset = 22,
    .indexEntryMaskSize = 226,
};

// The shift from Jet 3 is not uniform, so an offset can't be had by adding a constant: a real
// index's map moves from 30 to 34, but its flags from 38 to 46. Sizes and offsets must agree: the
// sort order at 0x6E takes 4 bytes and ends at 0x72, where the creation date starts.
constexpr Format kJet4{
    .version = Version::Jet4,
    .name = "Jet4",
    .pageSize = 4096,
    .maskedHeaderLength = 128,
    .passwordLength = 40,
    .sortOrderOffset = 0x6E,
    .sortOrderSize = 4,
    .creationDateOffset = 0x72,
    .dataPageRowCountOffset = 12,
    .dataPageRowTableOffset = 14,
    .rowColumnCountSize = 2,
    .textIsUnicode = true,
    .tdefRowCountOffset = 16,
    .tdefAutoNumberOffset = 20,
    .tdefTableTypeOffset = 40,
    .tdefMaxColumnsOffset = 41,
    .tdefVarColumnsOffset = 43,
    .tdefColumnCountOffset = 45,
    .tdefLogicalIndexCountOffset = 47,
    .tdefRealIndexCountOffset = 51,
    .tdefOwnedMapOffset = 55,
    .tdefFreeMapOffset = 59,
    .tdefHeaderSize = 63,
    .realIndexStatsSize = 12,
    .columnBlockSize = 25,
    .columnNumberOffset = 5,
    .columnVarIndexOffset = 7,
    .columnIdOffset = 9,
    .columnMiscOffset = 11,
    .columnFlagsOffset = 15,
    .columnExtFlagsOffset = 16,
    .columnFixedOffsetOffset = 21,
    .columnLengthOffset = 23,
    .nameLengthSize = 2,
    .realIndexBlockSize = 52,
    .realIndexColumnsOffset = 4,
    .realIndexMapOffset = 34,
    .realIndexRootOffset = 38,
    .realIndexFlagsOffset = 46,
    .logicalIndexBlockSize = 28,
    .logicalIndexFieldsOffset = 4,
    .indexPrevPageOffset = 12,
    .indexNextPageOffset = 16,
    .indexTailPageOffset = 20,
    .indexPrefixLengthOffset = 24,
    .indexPrefixLengthSize = 2,
    .indexEntryMaskOffset = 27,
    .indexEntryMaskSize = 453,
};

constexpr Format aceFormat(Version version, const char* name) {
  Format format = kJet4;
  format.version = version;
  format.name = name;
  return format;
}

constexpr Format kAce2007 = aceFormat(Version::Ace2007, "ACE2007");
constexpr Format kAce2010 = aceFormat(Version::Ace2010, "ACE2010");
constexpr Format kAce2013 = aceFormat(Version::Ace2013, "ACE2013");
constexpr Format kAce2016 = aceFormat(Version::Ace2016, "ACE2016");
constexpr Format kAce2019 = aceFormat(Version::Ace2019, "ACE2019");

}  // namespace

const Format& formatOf(Version version) {
  switch (version) {
    case Version::Jet3: return kJet3;
    case Version::Jet4: return kJet4;
    case Version::Ace2007: return kAce2007;
    case Version::Ace2010: return kAce2010;
    case Version::Ace2013: return kAce2013;
    case Version::Ace2016: return kAce2016;
    case Version::Ace2019: return kAce2019;
  }
  // Reached only by a value that is no enumerator; the switch has no default, so compilers can
  // warn when a new version lacks its case.
  return kJet4;
}

}  // namespace morvane::jet
