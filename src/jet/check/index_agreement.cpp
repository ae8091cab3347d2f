#include "check/index_agreement.h"

#include <algorithm>

#include "base/mix.h"

namespace morvane::jet {

std::uint64_t keyDigest(ByteView key) {
  // Keys are short (a few bytes a column): their last 16 bytes or fewer
  // are taken as two words that together hold every one of them, read
  // overlapping, with the length, through one product and the finalizer;
  // bytes before them 16 at a time through a product each. Every step is
  // a few instructions, none a call.
  const std::uint8_t* bytes = key.data();
  const std::size_t size = key.size();
  std::uint64_t digest = 0x9E3779B97F4A7C15ULL;
  std::size_t at = 0;
  for (; size - at > 16; at += 16)
    digest = foldedProduct(load64(bytes + at) ^ digest, load64(bytes + at + 8) ^ 0xE7037ED1A0B428DBULL);
  const auto [first, last] = shortBytesAsWords(bytes + at, size - at);
  return mix64(foldedProduct(first ^ digest ^ 0xA0761D6478BD642FULL, last ^ size ^ 0x8EBC6AF09C88C6E3ULL));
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
