#ifndef MORVANE_JET_JET_ENGINE_H
#define MORVANE_JET_JET_ENGINE_H

// The engine's services under the names the window calls them by.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jet/compaction_report.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/page_ownership.h"
#include "jet/progress_callback.h"

namespace morvane::jet {

// Compacts a database into a new file: the service known as
// "JRO.JetEngine" CompactDatabase. The one engine function not in camelCase:
// it keeps the name of the compaction service the window calls (core's
// "JRO.JetEngine" object answers the method "CompactDatabase" with it), as
// the design names it.
//
// Requires: two connection texts (see connection_text.h). The source names
// a Jet 3 or Jet 4 database and, when it has one, its password; the
// destination names a file that does not exist yet and the password the
// copy is to have (none when it names none; naming the source's keeps it).
// Promises: on return the destination holds a compacted copy of the source
// (same format, page size, sort order, code page and encoding, every object
// kept, unreachable pages dropped, every page reference renumbered), which
// was reopened and found equal to the source, table by table, row by row and
// index by index, and in which the checker finds no fault. The same source
// gives the same bytes. An empty report.
// A source the checker finds faults in (a file cut short included) that
// the plain path would copy with a loss is repaired on the way: each table's rows are those that can still be read
// (table_salvage.h), the indexes of a table that lost rows or whose
// indexes disagree with its rows rebuilt from the rows kept (each with the
// key stored for it unless proven wrong: database_salvage.h), usage maps and
// row counts made to fit; the copy is found to hold exactly those rows and
// every object, and the report says per table what was kept and lost; the
// copy then gains the system table MSysCompactError listing the same
// (compact_error_table.h: unless its catalog cannot take the row) and must
// still pass the checker; that copy is
// then compacted once more, on the plain path, so that a repaired copy
// compacts to itself as any copy does.
// On failure, Error with a one-line message, and no destination file: for a
// damaged source, when its catalog cannot be read, a table's definition
// cannot, a long value the repair empties gives two rows one key of a
// unique index, or a row of a table to repair needs an index key that
// cannot be encoded here. The source is only read.
// `progress`, when given, is told the pages done of the total as the
// compaction reads its files (progress_callback.h).
CompactionReport CompactDatabase(const std::string& sourceConnection, const std::string& destinationConnection,
                                 const ProgressCallback& progress = {});

// Tells the engine that this process compacts up to `atOnce` databases at
// the same time (morvane-cli run --jobs): each compaction then sizes the
// threads it reads and writes with beside its own by its share of the
// cores the process may use, not by all of them. 1, the default, for one
// at a time. What it makes is the same however many cores it has.
void shareCoresAmongCompactions(unsigned atOnce);

// Openings of a database read beside its check's walk (WalkReading), and
// what the walk reads from each.
struct CheckReaders {
  std::vector<std::unique_ptr<Database>> openings;
  WalkReading reading;
};
// Requires: `opened` a database opened by `path` with `password`.
// Promises: as many other openings of it (each keeping few pages cached:
// the walk reads a page once) and threads keying its rows as the cores this
// process may run on make worth it for a check with nothing else to do (a
// copy's check, or morvane-cli check): none beside the walk on one core.
// Error as Database::openBeside(opened, path, password) gives it.
CheckReaders openCheckReaders(const Database& opened, const std::filesystem::path& path,
                              const std::optional<std::string>& password);

// Requires: an open database; `faults` what checkDatabase found in it.
// Promises: the report a compaction of it would give, nothing written: empty
// when nothing is to be repaired; or the Error a repair would fail with.
CompactionReport previewRepair(Database& database, std::vector<Fault> faults);

}  // namespace morvane::jet

#endif
