#ifndef MORVANE_JET_COMPACTION_REPORT_H
#define MORVANE_JET_COMPACTION_REPORT_H

#include <optional>
#include <string>
#include <vector>

#include "jet/checker.h"

namespace morvane::jet {

// One thing a salvage (table_salvage.h) could not read, or had to change,
// in a table.
struct SalvageFault {
  PageNumber page = 0;
  std::optional<unsigned> row;  // the row on `page`, when the fault is one row's
  std::string message;
};

// What a repair did to one table: the rows it kept, those it could not read,
// the long values it emptied, and the faults its salvage met.
struct TableRepair {
  std::string table;
  std::size_t rowsKept = 0;
  std::size_t rowsLost = 0;       // rows known to exist that could not be read
  std::size_t valuesEmptied = 0;  // long values that could not be read, their rows kept
  bool indexesRebuilt = false;    // its index trees built afresh from the rows kept
  std::size_t keysComputed = 0;   // entries keyed by the engine: the rest keep the keys Access stored
  bool lost = false;              // its definition could not be read: the copy lacks the table
  std::vector<SalvageFault> faults;
};

// How the report says that page 1 was made anew.
inline constexpr const char* kPageOneMadeAnew =
    "page 1, which lists the database's free pages, could not be read: the copy's is made anew";

// What a compaction repaired: nothing for a sound source. A repaired copy
// holds every object of the source but the tables marked lost; only what
// the tables below lost is gone.
// A repaired copy also holds the system table MSysCompactError, one row
// per problem (compact_error_table.h), unless the copy cannot take it.
struct CompactionReport {
  std::vector<Fault> faults;        // the source's faults, as the checker found them
  std::vector<TableRepair> tables;  // the tables the repair changed, in catalog order
  bool pageOneMadeAnew = false;     // page 1 held no readable usage maps: the copy's is new
  std::optional<std::string> errorTableLeftOut;  // why a repaired copy lacks MSysCompactError

  bool repaired() const { return !faults.empty(); }

  // Promises: the report for people, one line each: the faults found, then
  // repairLines(), then where the copy lists them (or why it cannot); no
  // lines when nothing was repaired.
  std::vector<std::string> lines() const;
  // Promises: what the repair did: a line for page 1 made anew, then per
  // table changed, what was kept and lost, each of its salvage's faults
  // indented below it.
  std::vector<std::string> repairLines() const;
};

}  // namespace morvane::jet

#endif
