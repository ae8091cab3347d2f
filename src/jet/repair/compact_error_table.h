#ifndef MORVANE_JET_COMPACT_ERROR_TABLE_H
#define MORVANE_JET_COMPACT_ERROR_TABLE_H

#include <filesystem>
#include <optional>
#include <string>

#include "jet/compaction_report.h"
#include "jet/value.h"

namespace morvane::jet {

// The system table a repaired copy carries, as Access's own compaction
// leaves one: where someone who opens the copy in Access looks for what the
// repair lost. One row per problem, in the columns of Access's own table:
//   ErrorCode         Long      what kind of problem (CompactErrorCode)
//   ErrorDescription  Memo      the problem in words, with its page
//   ErrorTable        Text 255  the table
//   ErrorRecid        Binary    the record's place in the source (its row
//                               then its page in three bytes, as Jet points
//                               at a row); null when not one record's
// A source that already has the table (Access leaves it after its own
// compactions) keeps its rows; the repair's rows follow them.
inline constexpr const char* kCompactErrorTable = "MSysCompactError";

enum class CompactErrorCode : std::int32_t {
  Record = 1,           // a record could not be read, or lost a long value
  Pages = 2,            // a page or a usage map of the table could not be read
  TableLost = 3,        // the table's definition could not be read: the copy lacks it
  IndexesRebuilt = 4,   // the table's indexes disagreed with its rows and were built afresh
};

// Requires: `copy` a repaired copy being made (published nowhere yet),
// stored with `password`; `report` what its repair did; `when` the time the
// table is stamped with.
// Promises: the table added to `copy` (table_creator.h: modelled on
// MSysACEs), or found there, holding one row per fault of each table the repair changed,
// one per table lost and one per table whose indexes it rebuilt. Where a
// table that would take its rows has an index whose keys the engine cannot
// compute (a catalog under a sort order it has no codes for), `copy` is left
// as it was and the reason returned: the report is then the only list.
// Error when the table cannot be added; `copy` is then not to be published.
std::optional<std::string> addCompactErrorTable(const std::filesystem::path& copy, const std::string& password,
                                                const CompactionReport& report, DateTime when);

}  // namespace morvane::jet

#endif
