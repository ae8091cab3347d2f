/*
 * Reduces index entries to a row and a key digest, then finds where stored entries differ from
 * those the rows call for. Stored entries pass through digestOf and sortByRow before
 * compareWithRows, whose binary search needs that order. Whole keys matter again only in the judge
 * callback, for rows whose digests differ.
 */
#include "check/index_agreement.h"

#include <algorithm>
#include <cstring>

#include "base/mix.h"

namespace morvane::jet {

std::uint64_t keyDigest(ByteView key) {
  // Eight bytes at a time through the finalizer, the length first so that
  // keys differing only in trailing zero bytes differ.
  std::uint64_t digest = mix64(key.size() + 0x9E3779B97F4A7C15ULL);
  std::size_t at = 0;
  for (; at + 8 <= key.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, key.data() + at, 8);
    digest = mix64(digest ^ word);
  }
  std::uint64_t tail = 0;
  // An 11-byte key leaves at = 8, so its last three bytes land in a zeroed word.
  if (at < key.size()) std::memcpy(&tail, key.data() + at, key.size() - at);
  return mix64(digest ^ tail);
}

DigestedEntry digestOf(const IndexEntryView& entry) { return {entry.row, keyDigest(entry.key), entry.leafPage}; }

void EntrySetDigest::add(RowPointer row, std::uint64_t keyDigest) {
  // Wrapping addition makes order irrelevant, and a repeated entry does not cancel out as it would
  // under XOR. Mixing the row first ties each key to its row, so swapped keys change the sum.
  sum_ += mix64(mix64(packRowPointer(row)) ^ keyDigest);
  ++count_;
}

IndexDisagreement compareWithRows(const std::vector<DigestedEntry>& stored, const std::vector<DigestedEntry>& expected,
                                  const KeyJudge& judge) {
  IndexDisagreement found;
  std::vector<RowPointer> differing;
  for (const DigestedEntry& entry : expected) {
    // Lands on the row's first stored entry; later duplicates are only counted below.
    const auto at = std::lower_bound(stored.begin(), stored.end(), entry.row,
                                     [](const DigestedEntry& a, RowPointer row) { return a.row < row; });
    if (at == stored.end() || at->row != entry.row) {
      if (found.rowsWithoutEntry++ == 0) found.firstRowWithoutEntry = entry.row;
    } else if (at->keyDigest != entry.keyDigest) {
      differing.push_back(entry.row);
    }
  }
  if (!differing.empty()) {
    // The rows come in the order their table lists them, which is not
    // always row order.
    std::sort(differing.begin(), differing.end());
    for (const auto& [row, agreement] : judge(differing)) {
      if (agreement == KeyAgreement::NotVerified) found.keysNotVerified.push_back(row);
      if (agreement == KeyAgreement::Differs) found.keysProvenWrong.push_back(row);
    }
  }
  const std::size_t rowsWithEntry = expected.size() - found.rowsWithoutEntry;
  // Strays and second entries count alike: 5 stored, 4 expected, 1 missing gives 5 - 3 = 2.
  if (stored.size() > rowsWithEntry) found.entriesForNoRow = stored.size() - rowsWithEntry;
  return found;
}

void sortByRow(std::vector<DigestedEntry>& stored) {
  std::stable_sort(stored.begin(), stored.end(), [](const DigestedEntry& a, const DigestedEntry& b) { return a.row < b.row; });
}

std::vector<DigestedEntry> entriesNamingNoRow(const std::vector<DigestedEntry>& stored,
                                            const std::function<bool(RowPointer)>& isRow) {
  std::vector<DigestedEntry> strays;
  for (const DigestedEntry& entry : stored)
    if (!isRow(entry.row)) strays.push_back(entry);
  return strays;
}

}  // namespace morvane::jet
