// The digests a copy is compared by tell apart what differs, and only that:
// the order of rows counts, the order of index entries does not, and the
// bounds between the pieces of a row are part of what is digested.

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "compact/copy_digest.h"
#include "jet/error.h"

namespace morvane::jet::testing {
namespace {

StreamDigest digestOf(const std::vector<Bytes>& pieces) {
  StreamDigest digest;
  for (const Bytes& piece : pieces) digest.add(piece);
  return digest;
}

struct StreamCase {
  const char* name;
  std::vector<Bytes> a;
  std::vector<Bytes> b;
  bool same;
};

TEST(CopyDigest, StreamTellsSequencesApart) {
  const Bytes sixteen(16, 0x41), seventeen(17, 0x41);
  const StreamCase cases[] = {
      {"equal pieces", {{1, 2, 3}, {4}}, {{1, 2, 3}, {4}}, true},
      {"bound moved", {{1, 2}, {3, 4}}, {{1, 2, 3}, {4}}, false},
      {"order swapped", {{1}, {2}}, {{2}, {1}}, false},
      {"trailing zero", {{1, 2, 0}}, {{1, 2}}, false},
      {"empty piece added", {{1}}, {{1}, {}}, false},
      {"one byte past a block", {sixteen}, {seventeen}, false},
      {"last byte of a block", {Bytes(15, 0x41)}, {sixteen}, false},
  };
  for (const StreamCase& c : cases) EXPECT_EQ(digestOf(c.a) == digestOf(c.b), c.same) << c.name;
}

// Strings of every length around a block's, each with one byte changed in
// turn: wherever the byte lies (in a whole block, or in the last short one,
// read as overlapping words), the digest differs.
TEST(CopyDigest, StreamTellsApartAByteChangedAnywhere) {
  for (std::size_t length = 1; length <= 40; ++length) {
    Bytes value(length);
    for (std::size_t i = 0; i < length; ++i) value[i] = static_cast<std::uint8_t>(i * 13 + 5);
    StreamDigest original;
    original.add(value);
    for (std::size_t at = 0; at < length; ++at) {
      Bytes changed = value;
      changed[at] ^= 0x10;
      StreamDigest digest;
      digest.add(changed);
      EXPECT_NE(digest, original) << "length " << length << ", byte " << at;
    }
  }
}

// A string given in parts, however it is cut, digests as it does whole.
TEST(CopyDigest, StreamTakesAStringInPartsAsWhole) {
  Bytes value(53);
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i * 7 + 1);
  for (std::size_t length : {0u, 1u, 8u, 9u, 16u, 17u, 31u, 53u}) {
    const ByteView whole = ByteView(value).first(length);
    StreamDigest expected;
    expected.add(whole);
    expected.add(std::uint64_t{99});
    for (std::size_t cut = 1; cut <= 17; ++cut) {
      StreamDigest parts;
      parts.beginBytes(length);
      for (std::size_t at = 0; at < length; at += cut) parts.addPart(whole.subspan(at, std::min(cut, length - at)));
      parts.addPart({});
      parts.endBytes();
      parts.add(std::uint64_t{99});
      EXPECT_EQ(parts, expected) << "length " << length << ", parts of " << cut;
    }
  }
}

// A row is its place and its bytes, but for a long value's row pointer
// (bytes 4 to 8 of its field), which moves with its data, and an object id,
// taken as given.
TEST(CopyDigest, RowsCountEveryByteButALongValuePointer) {
  const Bytes stored = {0x10, 0x20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x30, 0x40};
  const Bytes data = {0xAA, 0xBB};
  // Field 0: a long value's 12 bytes at 2; field 1: an id's 4 bytes at 12.
  auto digest = [&](const Bytes& row, RowPointer place, std::int32_t id, const Bytes& value) {
    const RowField longValue{true, false, ByteView(row).subspan(2, 12)};
    const RowField objectId{true, false, ByteView(row).subspan(12, 4)};
    RowsDigest rows;
    rows.beginRow(place, row);
    rows.leaveOutLongValuePointer(longValue);
    rows.setObjectId(objectId, id);
    rows.endRow();
    rows.beginLongValue(value.size());
    rows.addLongValuePart(value);
    rows.endLongValue();
    return rows;
  };
  const RowPointer place{5, 1};
  const RowsDigest original = digest(stored, place, 7, data);
  auto changed = [&](std::size_t at) {
    Bytes row = stored;
    row[at] ^= 0xFF;
    return row;
  };
  EXPECT_EQ(original, digest(stored, place, 7, data));
  for (std::size_t at : {6u, 7u, 8u, 9u}) EXPECT_EQ(original, digest(changed(at), place, 7, data)) << "pointer byte " << at;
  for (std::size_t at : {0u, 2u, 5u, 10u, 11u}) EXPECT_NE(original, digest(changed(at), place, 7, data)) << "byte " << at;
  EXPECT_NE(original, digest(stored, RowPointer{5, 2}, 7, data));
  EXPECT_NE(original, digest(stored, place, 8, data));
  EXPECT_NE(original, digest(stored, place, 7, Bytes{0xAA, 0xBC}));
  // The id replaces the bytes stored for it.
  EXPECT_EQ(original, digest(changed(15), place, 7, data));
}

// A row whose fields need no change is digested as stored: the same as one
// given its own id back. What was left out of one row is not left out of
// the next.
TEST(CopyDigest, RowsLeaveOutOnlyWhatEachRowNotes) {
  const Bytes first = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const Bytes second = {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  const RowPointer place{3, 0};
  RowsDigest plain;
  plain.beginRow(place, second);
  plain.endRow();
  RowsDigest idGivenBack;
  idGivenBack.beginRow(place, second);
  idGivenBack.setObjectId(RowField{true, false, ByteView(second).subspan(4, 4)}, 0x1C1B1A19);
  idGivenBack.endRow();
  EXPECT_EQ(plain, idGivenBack);

  // Two rows, the first with its long value's pointer left out; the second
  // differs from `second` only where the first's pointer was.
  auto digestOfBoth = [&](const Bytes& next) {
    RowsDigest rows;
    rows.beginRow(place, first);
    rows.leaveOutLongValuePointer(RowField{true, false, ByteView(first)});
    rows.endRow();
    rows.beginRow(RowPointer{3, 1}, next);
    rows.endRow();
    return rows;
  };
  Bytes pointerChanged = second;
  pointerChanged[6] ^= 0xFF;
  EXPECT_NE(digestOfBoth(second), digestOfBoth(pointerChanged));
}

// A table's rows digested apart, a run of pages or several at a time, then
// joined in order, digest as the rows digested in one go; a part joined out
// of order, or one of the run already begun, is refused.
TEST(CopyDigest, RowsDigestedByRunsJoinAsInOneGo) {
  constexpr PageNumber run = RowsDigest::kPagesARun;
  const Bytes row = {1, 2, 3, 4, 5, 6, 7, 8};
  // Pages of rows: the last of run 0, two of run 1, the first of run 3.
  const std::vector<RowPointer> places = {{run - 1, 0}, {run - 1, 1}, {run, 0}, {2 * run - 1, 4}, {3 * run, 0}};
  auto digestOf = [&](std::span<const RowPointer> rows) {
    RowsDigest digest;
    for (RowPointer place : rows) {
      digest.beginRow(place, row);
      digest.endRow();
    }
    return digest;
  };
  const std::span<const RowPointer> all(places);
  const RowsDigest whole = digestOf(all);
  const RowsDigest runs[] = {digestOf(all.subspan(0, 2)), digestOf(all.subspan(2, 2)), digestOf(all.subspan(4))};
  RowsDigest joined;
  for (const RowsDigest& part : runs) joined.join(part);
  EXPECT_EQ(joined, whole);
  EXPECT_EQ(joined.count(), places.size());
  RowsDigest joinedWithEmpty = runs[0];
  joinedWithEmpty.join(RowsDigest());
  joinedWithEmpty.join(runs[1]);
  joinedWithEmpty.join(runs[2]);
  EXPECT_EQ(joinedWithEmpty, whole) << "an empty part joins as nothing";

  RowsDigest inTwo = runs[0];
  inTwo.join(digestOf(all.subspan(2)));
  EXPECT_EQ(inTwo, whole) << "a part of two runs";

  RowsDigest outOfOrder = runs[1];
  EXPECT_THROW(outOfOrder.join(runs[0]), Error) << "a part joined out of order";
  RowsDigest first = runs[0];
  EXPECT_THROW(first.join(digestOf(all.subspan(1, 1))), Error) << "a part of the run under way";
}

TEST(CopyDigest, EntriesIgnoreOrderButNotKeysOrRows) {
  EntriesDigest forward, backward, otherRow, otherKey;
  forward.add(Bytes{0x7F, 1}, RowPointer{3, 0});
  forward.add(Bytes{0x7F, 2}, RowPointer{3, 1});
  backward.add(Bytes{0x7F, 2}, RowPointer{3, 1});
  backward.add(Bytes{0x7F, 1}, RowPointer{3, 0});
  otherRow.add(Bytes{0x7F, 1}, RowPointer{3, 1});
  otherRow.add(Bytes{0x7F, 2}, RowPointer{3, 0});
  otherKey.add(Bytes{0x7F, 1}, RowPointer{3, 0});
  otherKey.add(Bytes{0x7F, 3}, RowPointer{3, 1});
  EXPECT_EQ(forward, backward);
  EXPECT_NE(forward, otherRow);
  EXPECT_NE(forward, otherKey);
}

}  // namespace
}  // namespace morvane::jet::testing
