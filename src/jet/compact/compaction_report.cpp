/*
 * Turns the outcome of a repairing compaction into lines of text for a reader. lines() gives the
 * whole account: the faults found, then the per-table lines of repairLines(), then where the list
 * of what the repair met is kept. The strings are only returned, and a report with no repair gives
 * none.
 */
#include "jet/compaction_report.h"

namespace morvane::jet {

namespace {

// Zero takes the plural: 0 gives "0 faults", 1 gives "1 fault".
std::string counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::vector<std::string> CompactionReport::lines() const {
  std::vector<std::string> lines;
  if (!repaired()) return lines;
  lines.push_back("repaired: " + counted(faults.size(), "fault", "faults") + " found");
  for (const Fault& fault : faults) lines.push_back("  " + fault.text());
  const std::vector<std::string> repairs = repairLines();
  lines.insert(lines.end(), repairs.begin(), repairs.end());
  if (errorTableLeftOut) {
    lines.push_back("these lines are the only list of what the repair met: the copy cannot take the system "
                    "table MSysCompactError (" + *errorTableLeftOut + ")");
  } else {
    lines.push_back("the copy lists what the repair met in its system table MSysCompactError");
  }
  return lines;
}

std::vector<std::string> CompactionReport::repairLines() const {
  std::vector<std::string> lines;
  if (pageOneMadeAnew) lines.push_back(kPageOneMadeAnew);
  for (const TableRepair& table : tables) {
    std::string line = "table '" + table.table + "': ";
    if (table.lost) {
      line += "lost, its definition cannot be read";
    } else {
      // With 1 row kept, 0 lost and 2 values emptied this reads "1 row kept, 0 lost, 2 values
      // emptied".
      line += counted(table.rowsKept, "row", "rows") + " kept, " + std::to_string(table.rowsLost) + " lost, " +
              counted(table.valuesEmptied, "value", "values") + " emptied";
      if (table.indexesRebuilt) line += ", indexes rebuilt from the rows";
      if (table.keysComputed)
        line += " (" + counted(table.keysComputed, "key", "keys") + " computed, every other key kept as stored)";
    }
    lines.push_back(line);
    // Faults follow their table's line even when the table is lost; one without a row names only
    // its page.
    for (const SalvageFault& fault : table.faults)
      lines.push_back("  page " + std::to_string(fault.page) +
                      (fault.row ? ", row " + std::to_string(*fault.row) : std::string()) + ": " + fault.message);
  }
  return lines;
}

}  // namespace morvane::jet
