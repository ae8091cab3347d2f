#ifndef MORVANE_JET_INDEX_AGREEMENT_H
#define MORVANE_JET_INDEX_AGREEMENT_H

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "storage/index_key.h"
#include "storage/index_tree.h"

namespace morvane::jet {

// When an index agrees with its table's rows: the one rule the checker
// reports by and a repair's salvage decides by whether to rebuild a table's
// indexes. An index agrees with its rows when each row that belongs in it
// has one entry there, no entry stands for another row (or for one row a
// second time), and no entry holds a key proven wrong. A stored key that
// differs from the one the engine computes only where the engine's encoding
// is not known to be Access's (KeyAgreement::NotVerified, index_key.h) is
// not proven wrong: the index keeps what Access wrote. An index whose keys
// the engine cannot compute is held to its entries' rows alone.
//
// Entries are compared as a row and a digest of the key, so that neither
// side holds a large index whole; only keys whose digests differ are
// compared themselves.

// Promises: a digest of `key`: equal keys give equal digests, different
// keys as good as never do.
std::uint64_t keyDigest(ByteView key);

// An index entry as the rule compares it.
struct DigestedEntry {
  RowPointer row;
  std::uint64_t keyDigest = 0;
  PageNumber leafPage = 0;  // where a stored entry was read
};

// Promises: `entry` as the rule compares it.
DigestedEntry digestOf(const IndexEntryView& entry);

// An order-free digest of a set of index entries: two sets with the same
// digest hold the same entries, rows and keys (but for a chance of 2^-64),
// however they are ordered. Equal digests of an index's entries and of those
// its rows call for settle that the index agrees, with neither held.
class EntrySetDigest {
 public:
  void add(RowPointer row, std::uint64_t keyDigest);
  // Promises: this digest as if the entries of `other` had been added to it.
  void join(const EntrySetDigest& other) {
    sum_ += other.sum_;
    count_ += other.count_;
  }
  std::size_t count() const { return count_; }
  friend bool operator==(const EntrySetDigest&, const EntrySetDigest&) = default;

 private:
  std::uint64_t sum_ = 0;
  std::size_t count_ = 0;
};

// How the stored keys of some rows compare with the keys computed for them,
// in the order they were judged.
using KeyJudgements = std::vector<std::pair<RowPointer, KeyAgreement>>;

// Given rows, ascending, whose stored key's digest differs from that of the
// key computed for the row, judges those keys (compareStoredKey); a row it
// cannot judge it leaves out.
using KeyJudge = std::function<KeyJudgements(const std::vector<RowPointer>& rows)>;

// Where an index's entries differ from those its rows call for.
struct IndexDisagreement {
  std::size_t rowsWithoutEntry = 0;
  std::optional<RowPointer> firstRowWithoutEntry;  // in the order the rows were given
  std::vector<RowPointer> keysProvenWrong;         // in the order judged
  std::vector<RowPointer> keysNotVerified;         // in the order judged: kept as stored
  std::size_t entriesForNoRow = 0;                 // stored entries beyond one for each row that belongs

  // Promises: true when no row lacks its entry, no entry stands for no row
  // and no key is proven wrong.
  bool agrees() const { return rowsWithoutEntry == 0 && keysProvenWrong.empty() && entriesForNoRow == 0; }
};

// Requires: `stored` sorted by row (sortByRow); `expected` the entries the
// rows call for, one for each row that belongs in the index.
// Promises: where the two differ; a row's key is judged by `judge` on the
// row's first stored entry in tree order.
IndexDisagreement compareWithRows(const std::vector<DigestedEntry>& stored, const std::vector<DigestedEntry>& expected,
                                  const KeyJudge& judge);

// Requires: `stored` in tree order.
// Promises: `stored` sorted by row, the entries naming one row in tree order.
void sortByRow(std::vector<DigestedEntry>& stored);

// Requires: `isRow` tells whether a row is one of the index's table.
// Promises: the stored entries that name no row of the table, in the order
// given (for an index whose keys cannot be computed, the whole rule).
std::vector<DigestedEntry> entriesNamingNoRow(const std::vector<DigestedEntry>& stored,
                                            const std::function<bool(RowPointer)>& isRow);

}  // namespace morvane::jet

#endif
