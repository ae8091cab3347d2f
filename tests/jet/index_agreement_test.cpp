// The rule an index and its rows are held to, by the checker and by a
// repair alike: one entry for each row, none for another, no key proven
// wrong; a key the engine cannot verify is kept.
#include "check/index_agreement.h"

#include <gtest/gtest.h>

#include <map>

#include "jet/value_text.h"

namespace {

using namespace morvane::jet;

// One case: the stored entries and those the rows call for, each a row and
// a key, and how the judge finds each stored key that differs.
struct AgreementCase {
  const char* name;
  std::vector<std::pair<RowPointer, Bytes>> stored;  // in tree order
  std::vector<std::pair<RowPointer, Bytes>> expected;
  std::map<RowPointer, KeyAgreement> judged;  // a row left out is one the judge cannot judge
  std::size_t rowsWithoutEntry;
  std::vector<RowPointer> keysProvenWrong;
  std::vector<RowPointer> keysNotVerified;
  std::size_t entriesForNoRow;
  bool agrees;
  std::size_t rowsAsked;  // only keys whose digests differ are judged
};

std::vector<DigestedEntry> digests(const std::vector<std::pair<RowPointer, Bytes>>& entries) {
  std::vector<DigestedEntry> digested;
  for (const auto& [row, key] : entries) digested.push_back(digestOf(IndexEntry{key, row, 0}));
  return digested;
}

constexpr RowPointer kRowA{10, 0};
constexpr RowPointer kRowB{10, 1};
constexpr RowPointer kRowC{11, 0};

TEST(IndexAgreement, ComparesAnIndexWithItsRows) {
  const Bytes one{0x7F, 0x01}, two{0x7F, 0x02}, three{0x7F, 0x03};
  const AgreementCase cases[] = {
      {"the same entries, in another order", {{kRowB, two}, {kRowA, one}}, {{kRowA, one}, {kRowB, two}}, {}, 0, {}, {},
       0, true, 0},
      {"a row without its entry", {{kRowA, one}}, {{kRowA, one}, {kRowB, two}}, {}, 1, {}, {}, 0, false, 0},
      {"an entry for no row", {{kRowA, one}, {kRowC, three}}, {{kRowA, one}}, {}, 0, {}, {}, 1, false, 0},
      {"a row with two entries", {{kRowA, one}, {kRowA, two}}, {{kRowA, one}}, {}, 0, {}, {}, 1, false, 0},
      {"a key proven wrong", {{kRowA, two}}, {{kRowA, one}}, {{kRowA, KeyAgreement::Differs}}, 0, {kRowA}, {}, 0,
       false, 1},
      {"a key not verified is kept", {{kRowA, two}}, {{kRowA, one}}, {{kRowA, KeyAgreement::NotVerified}}, 0, {},
       {kRowA}, 0, true, 1},
      {"a key the judge cannot judge", {{kRowA, two}}, {{kRowA, one}}, {}, 0, {}, {}, 0, true, 1},
  };
  for (const AgreementCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DigestedEntry> stored = digests(c.stored);
    sortByRow(stored);
    std::size_t asked = 0;
    const IndexDisagreement found = compareWithRows(stored, digests(c.expected), [&](const std::vector<RowPointer>& rows) {
      asked += rows.size();
      KeyJudgements judged;
      for (RowPointer row : rows)
        if (const auto verdict = c.judged.find(row); verdict != c.judged.end()) judged.emplace_back(row, verdict->second);
      return judged;
    });
    EXPECT_EQ(found.rowsWithoutEntry, c.rowsWithoutEntry);
    EXPECT_EQ(found.keysProvenWrong, c.keysProvenWrong);
    EXPECT_EQ(found.keysNotVerified, c.keysNotVerified);
    EXPECT_EQ(found.entriesForNoRow, c.entriesForNoRow);
    EXPECT_EQ(found.agrees(), c.agrees);
    EXPECT_EQ(asked, c.rowsAsked);
  }
}

// The first row without its entry is the first in the order the rows were
// given, which is the order the table lists them, not row order.
TEST(IndexAgreement, NamesTheFirstRowWithoutEntryInTheRowsOrder) {
  const Bytes key{0x7F, 0x01};
  const IndexDisagreement found =
      compareWithRows({}, digests({{kRowC, key}, {kRowA, key}}), [](const std::vector<RowPointer>&) { return KeyJudgements{}; });
  EXPECT_EQ(found.rowsWithoutEntry, 2u);
  ASSERT_TRUE(found.firstRowWithoutEntry);
  EXPECT_EQ(*found.firstRowWithoutEntry, kRowC);
}

// A row's key is judged by its first entry in tree order.
TEST(IndexAgreement, JudgesARowByItsFirstEntryInTreeOrder) {
  const Bytes one{0x7F, 0x01}, two{0x7F, 0x02};
  std::vector<DigestedEntry> stored = digests({{kRowB, one}, {kRowA, two}, {kRowA, one}});
  sortByRow(stored);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].row, kRowA);
  EXPECT_EQ(stored[0].keyDigest, keyDigest(two));
  EXPECT_EQ(stored[1].keyDigest, keyDigest(one));
}

TEST(IndexAgreement, FindsTheEntriesThatNameNoRow) {
  const std::vector<DigestedEntry> stored = digests({{kRowA, {}}, {kRowB, {}}, {kRowC, {}}});
  const auto strays = entriesNamingNoRow(stored, [](RowPointer row) { return row.page == 10; });
  ASSERT_EQ(strays.size(), 1u);
  EXPECT_EQ(strays.front().row, kRowC);
}


// Keys are compared by digest first: keys that differ anywhere (a byte, a
// trailing zero, their length) must not share one.
TEST(IndexAgreement, KeyDigestsTellApartKeysThatDifferAnywhere) {
  std::vector<Bytes> keys = {{}, {0x00}, {0x00, 0x00}, {0x01}, {0x7F, 0x01, 0x00}};
  std::vector<std::size_t> lengths = {255};
  for (std::size_t length = 1; length <= 40; ++length) lengths.push_back(length);
  for (std::size_t length : lengths) {
    Bytes key(length);
    for (std::size_t i = 0; i < length; ++i) key[i] = static_cast<std::uint8_t>(i * 37 + 11);
    keys.push_back(key);
    key.push_back(0x00);
    keys.push_back(key);
    key.pop_back();
    for (std::size_t at = 0; at < length; ++at) {
      Bytes changed = key;
      changed[at] ^= 0x01;
      keys.push_back(changed);
    }
  }
  std::map<std::uint64_t, Bytes> seen;
  for (const Bytes& key : keys) {
    const auto [found, added] = seen.emplace(keyDigest(key), key);
    EXPECT_TRUE(added || found->second == key) << hexText(key) << " shares a digest with " << hexText(found->second);
    EXPECT_EQ(keyDigest(key), keyDigest(Bytes(key))) << "a digest must depend on the key alone";
  }
}

}  // namespace
