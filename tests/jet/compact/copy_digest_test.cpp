// The digests a copy is compared by tell apart what differs, and only that:
// the order of rows counts, the order of index entries does not, and the
// bounds between the pieces of a row are part of what is digested.

#include <gtest/gtest.h>

#include "compact/copy_digest.h"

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

TEST(CopyDigest, RowsCountEveryPartOfAField) {
  const Bytes stored = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const RowField field{true, false, stored};
  const RowField absent{false, true, {}};
  const RowField null{true, true, {}};
  auto rows = [&](auto&& fill) {
    RowsDigest digest;
    digest.addRow(RowPointer{5, 1});
    fill(digest);
    return digest;
  };
  const RowsDigest plain = rows([&](RowsDigest& d) { d.addField(field); });
  EXPECT_EQ(plain, rows([&](RowsDigest& d) { d.addField(field); }));
  EXPECT_NE(plain, rows([&](RowsDigest& d) { d.addField(null); }));
  EXPECT_NE(rows([&](RowsDigest& d) { d.addField(absent); }), rows([&](RowsDigest& d) { d.addField(null); }));

  // A long value's row pointer (bytes 4 to 8) moves with its data and is not
  // compared; the rest of the field and the data are.
  Bytes moved = stored;
  moved[5] ^= 0xFF;
  Bytes restamped = stored;
  restamped[9] ^= 0xFF;
  const Bytes data = {0xAA, 0xBB};
  auto longValue = [&](const RowField& stored, const Bytes& value) {
    return rows([&](RowsDigest& d) {
      d.addLongValueField(stored);
      d.addLongValueData(value);
    });
  };
  const RowsDigest original = longValue(field, data);
  EXPECT_EQ(original, longValue(RowField{true, false, moved}, data));
  EXPECT_NE(original, longValue(RowField{true, false, restamped}, data));
  EXPECT_NE(original, longValue(field, Bytes{0xAA, 0xBC}));

  const RowField id{true, false, ByteView(stored).first(4)};
  EXPECT_EQ(rows([&](RowsDigest& d) { d.addObjectId(id, 7); }), rows([&](RowsDigest& d) { d.addObjectId(id, 7); }));
  EXPECT_NE(rows([&](RowsDigest& d) { d.addObjectId(id, 7); }), rows([&](RowsDigest& d) { d.addObjectId(id, 8); }));

  RowsDigest elsewhere;
  elsewhere.addRow(RowPointer{5, 2});
  elsewhere.addField(field);
  EXPECT_NE(plain, elsewhere);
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
