#ifndef MORVANE_JET_INDEX_ENTRY_COMPARISON_H
#define MORVANE_JET_INDEX_ENTRY_COMPARISON_H

#include <cstdint>
#include <string>
#include <vector>

#include "jet/checker.h"
#include "jet/database.h"
#include "jet/page_ownership.h"

namespace morvane::jet {

// What a note on a unique index whose rows share a key adds: Access lets
// such data in (an import, say) and reads it; a compaction keeps it.
inline constexpr const char* kKeptAsItIs =
    " (the data already breaks the index's rule; the index is kept as it is)";

// Promises: the row as faults name it ("row 3 of page 120").
std::string rowText(RowPointer row);

// How much of an index and of the entries its rows call for the comparison
// below holds at once. The file's pages are cut into `rowPageRanges` ranges;
// a batch of ranges holds at most `entriesHeldAtOnce` entries of the index
// and of its rows (but for a single range holding more); a unique index
// holds at most `keyDigestsHeldAtOnce` key digests of its rows while it
// looks for keys two rows share (those of a small table at once; else the
// stored tree gives those of rows in agreeing ranges and the others' are
// held; else, for a tree out of order, they are searched that many at a
// time, the rows read once for each such share).
// The usual bounds hold at most about 6 MB: 0.5 of range digests, 3 of a
// batch's entries, 2 of key digests.
struct EntryComparisonBounds {
  std::size_t rowPageRanges = std::size_t{1} << 14;
  std::uint64_t entriesHeldAtOnce = std::uint64_t{1} << 16;
  std::uint64_t keyDigestsHeldAtOnce = std::uint64_t{1} << 18;
};

// Compares a damaged index with its rows entry by entry, each as a row and a
// key digest (index_agreement.h), so that its faults can be named. Each
// range of row pages has its entries and its rows' digested in one read of
// the tree and the rows; only the ranges whose digests differ (a lost page
// or row makes one differ) are compared entry by entry, a batch at a time,
// the tree and the rows read once more for each batch. Memory follows
// `bounds`, not the table's size.
// Requires: `index` a real index of `definition` whose tree can be read
// whole; `ownership` the database's; `object` the table as faults name it,
// `indexObject` the index.
// Promises: appended to `faults`, each entry that names no live row of the
// table (by row), then how many rows have no entry (the first named, in
// the order the table lists its rows), how many entries hold a key their
// row is proven not to give, and how many stand for no row; to `notes`
// (when given), a key two rows of a unique index share, and the keys that
// differ only where the engine's encoding is not known to be Access's. The
// same whatever the bounds.
void compareIndexEntryByEntry(Database& database, const PageOwnership& ownership, const TableDefinition& definition,
                              const RealIndex& index, const std::string& object, const std::string& indexObject,
                              std::vector<Fault>& faults, std::vector<Fault>* notes,
                              const EntryComparisonBounds& bounds = {});

}  // namespace morvane::jet

#endif
