#include "check/index_entry_comparison.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>

#include "check/index_agreement.h"
#include "jet/value_text.h"
#include "storage/index_key.h"
#include "storage/index_tree.h"
#include "storage/row_reader.h"
#include "jet/row_cursor.h"

namespace morvane::jet {

std::string rowText(RowPointer row) {
  return "row " + std::to_string(row.row) + " of page " + std::to_string(row.page);
}

namespace {

using Kind = PageOwnership::Kind;

// Promises: whether the ownership gives `page` to the table `object` as one
// of its data pages.
bool ownsDataPage(const PageOwnership& ownership, const std::string& object, PageNumber page) {
  if (page >= ownership.pageCount()) return false;
  const auto& owner = ownership.owner(page);
  return owner.kind == Kind::Data && owner.object == object;
}

bool isLiveRow(Database& database, const PageOwnership& ownership, const std::string& object, RowPointer row) {
  if (!ownsDataPage(ownership, object, row.page)) return false;
  DataPage page(database.format(), database.file().page(row.page));
  if (row.row >= page.rowCount()) return false;
  try {
    return !page.slot(row.row).deleted;
  } catch (const Error&) {
    return false;
  }
}


// Calls `visit` with each live row of the table that belongs in `index`, in
// the order the table lists its rows, and the key the row calls for; when
// `trust` is given, it holds how far that key is known to be Jet's during
// each call.
// Promises: false when a row cannot be read (the walk reports that) or the
// index's sort order or a column's type has no encoder here (then the
// entries cannot be judged).
bool forEachRowKey(Database& database, const TableDefinition& definition, const RealIndex& index,
                   const std::function<void(RowPointer, Bytes&&, bool allNull)>& visit, KeyTrust* trust = nullptr) {
  std::optional<IndexKeyEncoder> encoder;
  try {
    encoder.emplace(database.format(), definition, index);
  } catch (const Error&) {
    return false;
  }
  try {
    // Only the indexed columns are decoded: the others' values (long ones
    // above all) do not change an entry.
    const std::vector<std::size_t> indexed = encoder->valuesRead();
    auto rows = database.rows(definition);
    while (rows->next()) {
      const std::vector<Value> values = rows->reader().decodeColumns(rows->bytes(), indexed);
      const bool allNull = encoder->allNull(values);
      if (allNull && index.ignoresNulls()) continue;
      visit(rows->position(), encoder->encode(values, trust), allNull);
    }
  } catch (const Error&) {
    return false;
  }
  return true;
}

// Promises: `digests` sorted, and each value two or more of them hold but
// `allNullDigest` added to `shared`.
void addDigestsMetTwice(std::vector<std::uint64_t>& digests, std::optional<std::uint64_t> allNullDigest,
                        std::set<std::uint64_t>& shared) {
  std::sort(digests.begin(), digests.end());
  for (std::size_t i = 1; i < digests.size(); ++i)
    if (digests[i] == digests[i - 1] && digests[i] != allNullDigest) shared.insert(digests[i]);
}

// Requires: the index's tree in `agreeing` ranges holds exactly the entries
// those ranges' rows call for (their set digests agree).
// Promises: the key digests two or more rows share but `allNullDigest`:
// those of rows in agreeing ranges found in the stored tree, where equal
// keys neighbour, and those of the other rows (read once, held while they
// number at most `heldAtOnce`) looked up among all. Nothing when the tree is
// out of order or the other rows are more.
std::optional<std::set<std::uint64_t>> keyDigestsSharedByRows(Database& database, const TableDefinition& definition,
                                                               const RealIndex& index,
                                                               const std::function<bool(RowPointer)>& agreeing,
                                                               std::optional<std::uint64_t> allNullDigest,
                                                               std::uint64_t heldAtOnce) {
  std::vector<std::uint64_t> others;
  bool othersFit = true;
  forEachRowKey(database, definition, index, [&](RowPointer row, Bytes&& key, bool) {
    if (!othersFit || agreeing(row)) return;
    if (others.size() == heldAtOnce) {
      othersFit = false;
      return;
    }
    others.push_back(keyDigest(key));
  });
  if (!othersFit) return std::nullopt;
  std::set<std::uint64_t> shared;
  addDigestsMetTwice(others, allNullDigest, shared);
  IndexEntry previous;
  std::size_t agreeingWithKey = 0;  // entries of rows in agreeing ranges with previous.key
  bool first = true;
  bool inOrder = true;
  IndexTree::walk(database.file(), database.format(), index.rootPage, [&](const IndexEntryView& entry) {
    if (!first && !inJetOrder(previous, entry)) inOrder = false;
    if (first || !sameKey(entry.key, previous.key)) agreeingWithKey = 0;
    if (agreeing(entry.row)) {
      const std::uint64_t digest = keyDigest(entry.key);
      if (digest != allNullDigest &&
          (++agreeingWithKey == 2 || std::binary_search(others.begin(), others.end(), digest)))
        shared.insert(digest);
    }
    previous.key.assign(entry.key.begin(), entry.key.end());
    previous.row = entry.row;
    first = false;
  });
  if (!inOrder) return std::nullopt;
  return shared;
}

// Promises: the fault of a unique index two of whose rows call for the same
// key (rows whose indexed values are all null may share one), naming the
// first such key and its first two rows, as the index orders them.
// Requires: `rows` the number of rows forEachRowKey gives; `allNullDigest`
// the digest of the key of a row whose indexed values are all null, if any;
// `digests`, when given, the key digest of every row; else they are found
// as keyDigestsSharedByRows finds them for the rows `agreeing` tells, or,
// where it cannot, searched `heldAtOnce` at a time, the rows read once for
// each such share of the digests' values.
std::optional<std::string> sharedUniqueKey(Database& database, const TableDefinition& definition,
                                           const RealIndex& index, std::uint64_t rows,
                                           std::optional<std::uint64_t> allNullDigest,
                                           std::vector<std::uint64_t>* digests,
                                           const std::function<bool(RowPointer)>& agreeing,
                                           std::uint64_t heldAtOnce) {
  std::set<std::uint64_t> shared;
  if (digests) {
    addDigestsMetTwice(*digests, allNullDigest, shared);
  } else if (auto found = keyDigestsSharedByRows(database, definition, index, agreeing, allNullDigest, heldAtOnce)) {
    shared = std::move(*found);
  } else {
    // Each share of the digests' values in turn.
    const std::uint64_t shares = std::max<std::uint64_t>(1, (rows + heldAtOnce - 1) / heldAtOnce);
    const std::uint64_t width = UINT64_MAX / shares + 1;  // of each share's values
    std::vector<std::uint64_t> share;
    for (std::uint64_t part = 0; part < shares; ++part) {
      share.clear();
      forEachRowKey(database, definition, index, [&](RowPointer, Bytes&& key, bool) {
        const std::uint64_t digest = keyDigest(key);
        if (digest / width == part) share.push_back(digest);
      });
      addDigestsMetTwice(share, allNullDigest, shared);
    }
  }
  if (shared.empty()) return std::nullopt;
  // The rare rows whose digests meet: their keys, read once more, decide.
  std::vector<IndexEntry> suspects;
  forEachRowKey(database, definition, index, [&](RowPointer row, Bytes&& key, bool allNull) {
    if (!allNull && shared.contains(keyDigest(key))) suspects.push_back({std::move(key), row, 0});
  });
  std::sort(suspects.begin(), suspects.end(), inJetOrder);
  for (std::size_t i = 1; i < suspects.size(); ++i)
    if (suspects[i].key == suspects[i - 1].key)
      return "a unique index has the same key (" + hexText(suspects[i].key) + ") for " + rowText(suspects[i - 1].row) +
             " and " + rowText(suspects[i].row);
  return std::nullopt;
}

// Every entry must point at a live row of its table. Looked up in row order,
// so that the table's pages are read once each rather than once an entry.
// Requires: `stored` sorted by row.
void checkEntriesPointAtRows(Database& database, const PageOwnership& ownership, const std::string& object,
                             const std::vector<DigestedEntry>& stored, const std::string& indexObject,
                             std::vector<Fault>& faults) {
  const auto isRow = [&](RowPointer row) { return isLiveRow(database, ownership, object, row); };
  for (const DigestedEntry& entry : entriesNamingNoRow(stored, isRow))
    faults.push_back({entry.leafPage, indexObject,
                      "index entry points at row " + std::to_string(entry.row.row) + " of page " +
                          std::to_string(entry.row.page) + ", which is no live row of the table"});
}

// Requires: `rows` sorted, each a row whose stored key (its first entry in
// tree order) differs from the key computed for it.
// Promises: those rows' keys judged (KeyJudge), read once more: the tree's
// and the rows'.
KeyJudgements judgeStoredKeys(Database& database, const TableDefinition& definition, const RealIndex& index,
                              const std::vector<RowPointer>& rows) {
  std::map<RowPointer, Bytes> storedKeys;
  IndexTree::walk(database.file(), database.format(), index.rootPage, [&](const IndexEntryView& entry) {
    if (std::binary_search(rows.begin(), rows.end(), entry.row))
      storedKeys.try_emplace(entry.row, entry.key.begin(), entry.key.end());
  });
  KeyJudgements judged;
  KeyTrust trust;
  forEachRowKey(
      database, definition, index,
      [&](RowPointer row, Bytes&& key, bool) {
        const auto stored = storedKeys.find(row);
        if (stored != storedKeys.end()) judged.emplace_back(row, compareStoredKey(stored->second, key, trust));
      },
      &trust);
  return judged;
}

// Reports where an index's entries differ from those its table's rows call
// for (index_agreement.h). A key that differs only where the encoder is not
// known to be exact is a note, "key not verified".
void reportDisagreement(PageNumber table, const std::string& indexObject, const IndexDisagreement& found,
                        std::vector<Fault>& faults, std::vector<Fault>* notes) {
  if (found.rowsWithoutEntry > 0)
    faults.push_back({table, indexObject,
                      std::to_string(found.rowsWithoutEntry) +
                          " rows of the table have no entry in the index (the first: " +
                          rowText(*found.firstRowWithoutEntry) + ")"});
  if (!found.keysProvenWrong.empty())
    faults.push_back({table, indexObject,
                      std::to_string(found.keysProvenWrong.size()) +
                          " entries hold a key their row does not give (the first: " +
                          rowText(found.keysProvenWrong.front()) + ")"});
  if (!found.keysNotVerified.empty() && notes)
    notes->push_back({table, indexObject,
                      "key not verified: " + std::to_string(found.keysNotVerified.size()) +
                          " entries hold a key that differs from this engine's for their row only past the "
                          "primary weights of non-ASCII text, where its codes are not known to be Access's (the "
                          "first: " +
                          rowText(found.keysNotVerified.front()) + "); the index is kept as it is"});
  if (found.entriesForNoRow > 0)
    faults.push_back({table, indexObject,
                      std::to_string(found.entriesForNoRow) + " entries stand for no row the index holds"});
}

// Promises: the range of row pages `row` falls in, of `ranges` cut from a
// file of `pageCount` pages (a row past its end in the last).
std::size_t rowPageRange(RowPointer row, PageNumber pageCount, std::size_t ranges) {
  const std::uint64_t range = std::uint64_t{row.page} * ranges / std::max<PageNumber>(pageCount, 1);
  return static_cast<std::size_t>(std::min<std::uint64_t>(range, ranges - 1));
}

}  // namespace

void compareIndexEntryByEntry(Database& database, const PageOwnership& ownership, const TableDefinition& definition,
                              const RealIndex& index, const std::string& object, const std::string& indexObject,
                              std::vector<Fault>& faults, std::vector<Fault>* notes,
                              const EntryComparisonBounds& bounds) {
  const std::size_t ranges = bounds.rowPageRanges;
  const PageNumber pageCount = database.file().pageCount();
  auto rangeOf = [&](RowPointer row) { return rowPageRange(row, pageCount, ranges); };
  std::vector<EntrySetDigest> stored(ranges);
  IndexTree::walk(database.file(), database.format(), index.rootPage,
                  [&](const IndexEntryView& e) { stored[rangeOf(e.row)].add(e.row, keyDigest(e.key)); });
  std::vector<EntrySetDigest> fromRows(ranges);
  std::vector<bool> rowNotLive(ranges);  // a range holding a row the ownership gives no live row
  std::optional<std::uint64_t> allNullDigest;
  std::uint64_t rows = 0;
  std::vector<std::uint64_t> digests;  // of every row's key while they fit
  // Only a table whose live rows all fit has its keys' digests held: one
  // that outgrows the bound holds none, rather than as many as fit.
  const std::uint64_t liveRows = ownership.liveRows(definition.page());
  bool digestsWhole = index.isUnique() && liveRows <= bounds.keyDigestsHeldAtOnce;
  if (digestsWhole) digests.reserve(liveRows);
  const bool judged = forEachRowKey(database, definition, index, [&](RowPointer row, Bytes&& key, bool allNull) {
    const std::uint64_t digest = keyDigest(key);
    const std::size_t range = rangeOf(row);
    fromRows[range].add(row, digest);
    // A row the table's cursor gives is a live row of its page: only whom
    // the ownership gave the page to can make it none.
    if (!ownsDataPage(ownership, object, row.page)) rowNotLive[range] = true;
    if (allNull) allNullDigest = digest;
    ++rows;
    if (!digestsWhole) return;
    if (digests.size() < bounds.keyDigestsHeldAtOnce) {
      digests.push_back(digest);
    } else {
      digestsWhole = false;
      std::vector<std::uint64_t>().swap(digests);
    }
  });

  // A range whose entries and rows agree holds no entry for a row that is
  // not live and none that differs: only the others are compared. When the
  // rows cannot be judged, every entry is looked up.
  auto differs = [&](std::size_t range) {
    if (!judged) return stored[range].count() > 0;
    return stored[range] != fromRows[range] || rowNotLive[range];
  };
  if (judged && index.isUnique() && notes) {
    const auto agreeing = [&](RowPointer row) { return !differs(rangeOf(row)); };
    if (auto shared = sharedUniqueKey(database, definition, index, rows, allNullDigest,
                                      digestsWhole ? &digests : nullptr, agreeing, bounds.keyDigestsHeldAtOnce))
      notes->push_back({definition.page(), indexObject, *shared + kKeptAsItIs});
  }
  std::vector<std::uint64_t>().swap(digests);
  auto weight = [&](std::size_t range) { return stored[range].count() + (judged ? fromRows[range].count() : 0); };
  const KeyJudge judge = [&](const std::vector<RowPointer>& differing) {
    return judgeStoredKeys(database, definition, index, differing);
  };
  IndexDisagreement found;
  std::uint64_t firstWithoutEntryAt = 0;  // its place among the rows, in the order the table lists them
  for (std::size_t begin = 0; begin < ranges;) {
    std::uint64_t held = 0;
    std::size_t end = begin;
    for (; end < ranges; ++end) {
      if (!differs(end)) continue;
      if (held > 0 && held + weight(end) > bounds.entriesHeldAtOnce) break;
      held += weight(end);
    }
    if (held == 0) break;  // no range from `begin` on differs
    auto inBatch = [&](RowPointer row) {
      const std::size_t range = rangeOf(row);
      return range >= begin && range < end && differs(range);
    };
    std::vector<DigestedEntry> entries;
    IndexTree::walk(database.file(), database.format(), index.rootPage, [&](const IndexEntryView& entry) {
      if (inBatch(entry.row)) entries.push_back(digestOf(entry));
    });
    sortByRow(entries);
    checkEntriesPointAtRows(database, ownership, object, entries, indexObject, faults);
    if (judged) {
      std::vector<DigestedEntry> expected;
      std::vector<std::uint64_t> placeAmongRows;
      std::uint64_t place = 0;
      forEachRowKey(database, definition, index, [&](RowPointer row, Bytes&& key, bool) {
        if (inBatch(row)) {
          expected.push_back({row, keyDigest(key), 0});
          placeAmongRows.push_back(place);
        }
        ++place;
      });
      const IndexDisagreement part = compareWithRows(entries, expected, judge);
      if (part.firstRowWithoutEntry) {
        const auto at = std::find_if(expected.begin(), expected.end(),
                                     [&](const DigestedEntry& e) { return e.row == *part.firstRowWithoutEntry; });
        const std::uint64_t placeOfFirst = placeAmongRows[static_cast<std::size_t>(at - expected.begin())];
        if (!found.firstRowWithoutEntry || placeOfFirst < firstWithoutEntryAt) {
          found.firstRowWithoutEntry = part.firstRowWithoutEntry;
          firstWithoutEntryAt = placeOfFirst;
        }
      }
      found.rowsWithoutEntry += part.rowsWithoutEntry;
      found.keysProvenWrong.insert(found.keysProvenWrong.end(), part.keysProvenWrong.begin(),
                                   part.keysProvenWrong.end());
      found.keysNotVerified.insert(found.keysNotVerified.end(), part.keysNotVerified.begin(),
                                   part.keysNotVerified.end());
      found.entriesForNoRow += part.entriesForNoRow;
    }
    begin = end;
  }
  if (judged) reportDisagreement(definition.page(), indexObject, found, faults, notes);
}


}  // namespace morvane::jet
