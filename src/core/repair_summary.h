#ifndef MORVANE_CORE_REPAIR_SUMMARY_H
#define MORVANE_CORE_REPAIR_SUMMARY_H

// What a repair did, or would do, to a database, in the terms the window and
// the command line report it: per table what was kept and what was lost.

#include <cstddef>
#include <string>
#include <vector>

#include "jet/compaction_report.h"


namespace morvane::core {


struct RepairSummary {
  std::size_t faults = 0;         // what the check found; 0 when nothing is repaired
  std::vector<jet::TableRepair> tables;  // the tables the repair changes, in catalog order

  // Promises: the summary of an engine report.
  static RepairSummary of(const jet::CompactionReport& report);

  bool repairs() const { return faults > 0; }
  // True when the repair loses rows, long values or tables: a repair that
  // only rebuilds indexes from complete rows, or remakes maps, loses nothing.
  bool losesData() const;
  std::size_t rowsLost() const;
  std::size_t valuesEmptied() const;
  std::size_t tablesLost() const;
  // Promises: what is lost, for people: "830 rows, 2 values emptied, 1
  // table ('Orders')"; "nothing" when nothing is.
  std::string lossText() const;
  // Promises: why a database that needs this repair is left as it is when
  // repairs are not allowed.
  std::string refusalWithoutRepair() const;
};

// Requires: `database` opened as a compaction opens its source
// (Database::Opening::WhatIsThere).
// Promises: the repair a compaction of it would make, from the same check
// the compaction makes, nothing written; the check's page ownership in
// `ownership` when given. Throws std::exception when the database cannot be
// read, or the repair would fail (its message).
RepairSummary ForecastRepair(jet::Database& database, jet::PageOwnership* ownership = nullptr);

}  // namespace morvane::core

#endif
