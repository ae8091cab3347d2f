/*
 * Turns the results of a run into its line per file, its closing summary, its JSON report and its
 * exit status. RunTotals::of is the one place where results are counted; the summary and the JSON
 * both call it, so their figures agree for the same list. The dry-run flag changes only the
 * wording of the text and one JSON field, not the counting.
 */
#include "run_report.h"

#include "json_text.h"
#include "progress_bar.h"

namespace morvane::cli {
namespace {

// These words appear in the text output and as the "result" values in the JSON, so changing one
// changes both formats.
const char* OutcomeName(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::kCompacted: return "compacted";
    case FileOutcome::kRepaired: return "repaired";
    case FileOutcome::kFailed: return "failed";
    case FileOutcome::kSkipped: return "skipped";
  }
  return "";
}

std::string SizeChange(std::uint64_t before, std::uint64_t after) {
  return ByteSizeText(before) + " -> " + ByteSizeText(after);
}

std::string BytesLine(const char* label, std::int64_t bytes) {
  // Negating after the conversion to unsigned is defined even for the smallest 64-bit value. For
  // -1536 the magnitude is 1536 and the line ends "-1536 bytes (-1.5 KB)".
  const std::uint64_t magnitude = bytes < 0 ? 0 - static_cast<std::uint64_t>(bytes) : bytes;
  return std::string(label) + std::to_string(bytes) + " bytes (" + (bytes < 0 ? "-" : "") +
         ByteSizeText(magnitude) + ")\n";
}

// What a repair lost and where the original went, after a result's sizes.
std::string RepairText(const FileResult& result, bool dryRun) {
  // Both forms must begin with "; ": ResultLine appends them after the sizes, while SummaryText
  // cuts off exactly those two characters.
  if (dryRun) return "; " + std::to_string(result.repair.faults) + " faults; would lose: " + result.repair.lossText();
  std::string text = "; lost: " + result.repair.lossText();
  if (!result.keptOriginal.empty()) text += "; the original is kept as " + result.keptOriginal;
  return text;
}

}  // namespace

RunTotals RunTotals::of(const std::vector<FileResult>& results) {
  RunTotals totals;
  for (const FileResult& result : results) {
    switch (result.outcome) {
      case FileOutcome::kCompacted:
      case FileOutcome::kRepaired:
        ++(result.outcome == FileOutcome::kCompacted ? totals.compacted : totals.repaired);
        // A repair with loss is counted in repaired as well, so repairedWithLoss is a part of that
        // number and must not be added to it.
        if (result.outcome == FileOutcome::kRepaired && result.repair.losesData()) ++totals.repairedWithLoss;
        totals.sizeBefore += result.sizeBefore;
        totals.sizeAfter += result.sizeAfter;
        break;
      // Failed and skipped files add nothing to the sizes, so the totals compare the same files
      // before and after.
      case FileOutcome::kFailed: ++totals.failed; break;
      case FileOutcome::kSkipped: ++totals.skipped; break;
    }
  }
  return totals;
}

std::int64_t RunTotals::bytesGivenBack() const {
  // Converted to signed before subtracting, because files can grow: 4096 bytes before and 6144
  // after give -2048.
  return static_cast<std::int64_t>(sizeBefore) - static_cast<std::int64_t>(sizeAfter);
}

int RunTotals::exitStatus() const {
  // A failure outranks a lossy repair: with one of each the status is 1, and the loss shows only
  // in the report.
  if (failed > 0) return 1;
  return repairedWithLoss > 0 ? kExitRepairedWithLoss : 0;
}

std::string ResultLine(const FileResult& result, std::size_t index, std::size_t count, bool dryRun) {
  // index counts from zero, so index 0 of 12 prints "[1/12] ".
  std::string line = "[" + std::to_string(index + 1) + "/" + std::to_string(count) + "] ";
  if (result.outcome == FileOutcome::kCompacted)
    line += std::string(dryRun ? "would compact " : "compacted ") + result.path + ": " +
            SizeChange(result.sizeBefore, result.sizeAfter);
  else if (result.outcome == FileOutcome::kRepaired)
    // What a repair gives back is not estimated: only what it would lose.
    line += std::string(dryRun ? "would repair " : "repaired ") + result.path + ": " +
            (dryRun ? ByteSizeText(result.sizeBefore) : SizeChange(result.sizeBefore, result.sizeAfter)) +
            RepairText(result, dryRun);
  else
    line += std::string(OutcomeName(result.outcome)) + " " + result.path + ": " + result.reason;
  return line + "\n";
}

std::string SummaryText(const std::vector<FileResult>& results, bool dryRun) {
  const RunTotals totals = RunTotals::of(results);
  std::string out = dryRun ? "Dry run, nothing changed. Estimates from the reader:\n" : "";
  out += std::string(dryRun ? "would compact: " : "compacted: ") + std::to_string(totals.compacted) +
         (dryRun ? "  would repair: " : "  repaired: ") + std::to_string(totals.repaired) +
         "  failed: " + std::to_string(totals.failed) + "  skipped: " + std::to_string(totals.skipped) + "\n";
  out += BytesLine("size before:    ", static_cast<std::int64_t>(totals.sizeBefore));
  out += BytesLine(dryRun ? "size after:     about " : "size after:     ", static_cast<std::int64_t>(totals.sizeAfter));
  out += BytesLine(dryRun ? "would give back: " : "given back:     ", totals.bytesGivenBack());
  // One pass per outcome groups the files under headings while keeping the list's order within
  // each group. Compacted files are left out, as they have no reason or loss to explain.
  for (FileOutcome outcome : {FileOutcome::kRepaired, FileOutcome::kFailed, FileOutcome::kSkipped}) {
    bool first = true;
    for (const FileResult& result : results) {
      if (result.outcome != outcome) continue;
      // The heading waits for the first match, so an outcome without files leaves no empty
      // section.
      if (first) out += std::string(dryRun && outcome == FileOutcome::kRepaired ? "would repair" : OutcomeName(outcome)) + ":\n";
      first = false;
      // Drops the leading "; " that RepairText puts there for use after sizes.
      const std::string what =
          outcome == FileOutcome::kRepaired ? RepairText(result, dryRun).substr(2) : result.reason;
      out += "  " + result.path + ": " + what + "\n";
    }
  }
  return out;
}

std::string ReportJson(const std::vector<FileResult>& results, bool dryRun) {
  std::string out = std::string("{\"dryRun\":") + (dryRun ? "true" : "false") + ",\"files\":[";
  for (std::size_t i = 0; i < results.size(); ++i) {
    const FileResult& result = results[i];
    // The line break before each object puts each file on its own line; the comma comes before all
    // but the first, so none trails the last.
    out += i == 0 ? "\n{\"path\":" : ",\n{\"path\":";
    // Paths, reasons and table names go through AppendJsonString, whereas the outcome names are
    // fixed words that can be quoted directly.
    AppendJsonString(out, result.path);
    out += std::string(",\"result\":\"") + OutcomeName(result.outcome) + "\"";
    out += ",\"sizeBefore\":" + std::to_string(result.sizeBefore);
    out += ",\"sizeAfter\":" + std::to_string(result.sizeAfter);
    // Keys that do not apply are absent rather than null or empty: "reason" belongs to failed and
    // skipped files, "faults" and "lost" to repaired ones.
    if (result.outcome == FileOutcome::kFailed || result.outcome == FileOutcome::kSkipped) {
      out += ",\"reason\":";
      AppendJsonString(out, result.reason);
    }
    if (result.outcome == FileOutcome::kRepaired) {
      out += ",\"faults\":" + std::to_string(result.repair.faults) + ",\"lost\":[";
      for (std::size_t t = 0; t < result.repair.tables.size(); ++t) {
        const jet::TableRepair& table = result.repair.tables[t];
        out += t == 0 ? "{\"table\":" : ",{\"table\":";
        AppendJsonString(out, table.table);
        out += ",\"rowsKept\":" + std::to_string(table.rowsKept) + ",\"rowsLost\":" + std::to_string(table.rowsLost) +
               ",\"valuesEmptied\":" + std::to_string(table.valuesEmptied) +
               ",\"indexesRebuilt\":" + (table.indexesRebuilt ? "true" : "false") +
               ",\"tableLost\":" + (table.lost ? "true" : "false") + "}";
      }
      out += "]";
    }
    // Depends on the field alone, not on the outcome, so any result that names a kept original
    // reports it.
    if (!result.keptOriginal.empty()) {
      out += ",\"keptOriginal\":";
      AppendJsonString(out, result.keptOriginal);
    }
    out += "}";
  }
  // Sizes here are plain byte counts, without the rounded units of the text summary, and
  // bytesGivenBack may be negative.
  const RunTotals totals = RunTotals::of(results);
  out += "\n],\"summary\":{\"compacted\":" + std::to_string(totals.compacted);
  out += ",\"repaired\":" + std::to_string(totals.repaired);
  out += ",\"repairedWithLoss\":" + std::to_string(totals.repairedWithLoss);
  out += ",\"failed\":" + std::to_string(totals.failed);
  out += ",\"skipped\":" + std::to_string(totals.skipped);
  out += ",\"sizeBefore\":" + std::to_string(totals.sizeBefore);
  out += ",\"sizeAfter\":" + std::to_string(totals.sizeAfter);
  out += ",\"bytesGivenBack\":" + std::to_string(totals.bytesGivenBack());
  out += "}}\n";
  return out;
}

}  // namespace morvane::cli
