#ifndef MORVANE_BENCH_ROW_DELETION_H
#define MORVANE_BENCH_ROW_DELETION_H

#include <set>
#include <string>

#include "jet/database.h"
#include "edit/page_patch.h"

namespace morvane::bench {

// Deletions as Access makes them, for the generator and the tests to give a
// file the bloat deleted rows and dropped tables leave; the engine itself
// never deletes.

// Requires: `rows` are live rows of the table `definition` describes, as a
// RowCursor lists them, none forwarded; `patch` is over the same file and
// holds no change to that table yet (the row count is taken from
// `definition`).
// Promises: the rows deleted as Jet deletes them, in `patch`: each slot
// flagged deleted with its bytes left in place, the definition's row count
// lowered by their number, and their entries taken off the leaf pages of
// every index of the table (node pages keep the keys they name children
// by). Long values the rows point at stay where they are, owned by no row.
// Error when a row is forwarded or an index entry cannot be read. Holds the
// entries of one index at a time.
void deleteRows(jet::Database& database, const jet::TableDefinition& definition,
                const std::set<jet::RowPointer>& rows, jet::PagePatch& patch);

// Requires: `table` names a local table of `database`; `patch` is over the
// same file.
// Promises: the table dropped as Jet drops it, in `patch`: its catalog row
// deleted (row and index entries, as deleteRows), and the rows MSysACEs
// holds for it; every page it had left as it is, owned by nothing. Error
// when there is no such table.
void dropTable(jet::Database& database, const std::string& table, jet::PagePatch& patch);

}  // namespace morvane::bench

#endif
