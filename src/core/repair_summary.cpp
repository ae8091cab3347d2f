/*
 * Condenses an engine report into a fault count and per-table losses, and words them for people.
 * The totals are not stored: each call adds them up from tables, so they follow any change to it.
 * ForecastRepair fills the same summary from a preview, so forecast and finished repair are
 * reported alike.
 */
#include "repair_summary.h"

#include "jet/checker.h"
#include "jet/database.h"
#include "jet/jet_engine.h"

namespace morvane::core {
namespace {

std::string Counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

RepairSummary RepairSummary::of(const jet::CompactionReport& report) {
  RepairSummary summary;
  // Without a repair the summary keeps its defaults, so repairs() is false and lossText() says
  // "nothing".
  if (!report.repaired()) return summary;
  summary.faults = report.faults.size();
  summary.tables = report.tables;
  return summary;
}

bool RepairSummary::losesData() const { return rowsLost() + valuesEmptied() + tablesLost() > 0; }

std::size_t RepairSummary::rowsLost() const {
  std::size_t total = 0;
  for (const jet::TableRepair& table : tables) total += table.rowsLost;
  return total;
}

std::size_t RepairSummary::valuesEmptied() const {
  std::size_t total = 0;
  for (const jet::TableRepair& table : tables) total += table.valuesEmptied;
  return total;
}

std::size_t RepairSummary::tablesLost() const {
  std::size_t total = 0;
  for (const jet::TableRepair& table : tables) total += table.lost ? 1 : 0;
  return total;
}

// Collects only the kinds of loss that occurred, then joins them with commas: 1 row and 2 emptied
// values give "1 row, 2 values emptied".
std::string RepairSummary::lossText() const {
  std::vector<std::string> parts;
  if (rowsLost() > 0) parts.push_back(Counted(rowsLost(), "row", "rows"));
  if (valuesEmptied() > 0) parts.push_back(Counted(valuesEmptied(), "value emptied", "values emptied"));
  if (tablesLost() > 0) {
    std::string names;
    // Lost tables A and B give "2 tables ('A', 'B')".
    for (const jet::TableRepair& table : tables)
      if (table.lost) names += (names.empty() ? "'" : ", '") + table.table + "'";
    parts.push_back(Counted(tablesLost(), "table", "tables") + " (" + names + ")");
  }
  if (parts.empty()) return "nothing";
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

std::string RepairSummary::refusalWithoutRepair() const {
  return "damaged: " + std::to_string(faults) + " faults; run without --no-repair to repair it, the original is kept";
}

RepairSummary ForecastRepair(jet::Database& database, jet::PageOwnership* ownership) {
  // The check must run first, because the preview works from its fault list; exceptions from
  // either go to the caller.
  std::vector<jet::Fault> faults = jet::checkDatabase(database, nullptr, ownership);
  return RepairSummary::of(jet::previewRepair(database, std::move(faults)));
}

}  // namespace morvane::core
