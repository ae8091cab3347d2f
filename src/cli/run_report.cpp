#include "run_report.h"

#include "json_text.h"
#include "progress_bar.h"

namespace morvane::cli {
namespace {

const char* OutcomeName(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::kCompacted: return "compacted";
    case FileOutcome::kFailed: return "failed";
    case FileOutcome::kSkipped: return "skipped";
  }
  return "";
}

std::string SizeChange(std::uint64_t before, std::uint64_t after) {
  return ByteSizeText(before) + " -> " + ByteSizeText(after);
}

std::string BytesLine(const char* label, std::int64_t bytes) {
  const std::uint64_t magnitude = bytes < 0 ? 0 - static_cast<std::uint64_t>(bytes) : bytes;
  return std::string(label) + std::to_string(bytes) + " bytes (" + (bytes < 0 ? "-" : "") +
         ByteSizeText(magnitude) + ")\n";
}

}  // namespace

RunTotals RunTotals::of(const std::vector<FileResult>& results) {
  RunTotals totals;
  for (const FileResult& result : results) {
    switch (result.outcome) {
      case FileOutcome::kCompacted:
        ++totals.compacted;
        totals.sizeBefore += result.sizeBefore;
        totals.sizeAfter += result.sizeAfter;
        break;
      case FileOutcome::kFailed: ++totals.failed; break;
      case FileOutcome::kSkipped: ++totals.skipped; break;
    }
  }
  return totals;
}

std::int64_t RunTotals::bytesGivenBack() const {
  return static_cast<std::int64_t>(sizeBefore) - static_cast<std::int64_t>(sizeAfter);
}

std::string ResultLine(const FileResult& result, std::size_t index, std::size_t count, bool dryRun) {
  std::string line = "[" + std::to_string(index + 1) + "/" + std::to_string(count) + "] ";
  if (result.outcome == FileOutcome::kCompacted)
    line += std::string(dryRun ? "would compact " : "compacted ") + result.path + ": " +
            SizeChange(result.sizeBefore, result.sizeAfter);
  else
    line += std::string(OutcomeName(result.outcome)) + " " + result.path + ": " + result.reason;
  return line + "\n";
}

std::string SummaryText(const std::vector<FileResult>& results, bool dryRun) {
  const RunTotals totals = RunTotals::of(results);
  std::string out = dryRun ? "Dry run, nothing changed. Estimates from the reader:\n" : "";
  out += std::string(dryRun ? "would compact: " : "compacted: ") + std::to_string(totals.compacted) +
         "  failed: " + std::to_string(totals.failed) + "  skipped: " + std::to_string(totals.skipped) + "\n";
  out += BytesLine("size before:    ", static_cast<std::int64_t>(totals.sizeBefore));
  out += BytesLine(dryRun ? "size after:     about " : "size after:     ", static_cast<std::int64_t>(totals.sizeAfter));
  out += BytesLine(dryRun ? "would give back: " : "given back:     ", totals.bytesGivenBack());
  for (FileOutcome outcome : {FileOutcome::kFailed, FileOutcome::kSkipped}) {
    bool first = true;
    for (const FileResult& result : results) {
      if (result.outcome != outcome) continue;
      if (first) out += std::string(OutcomeName(outcome)) + ":\n";
      first = false;
      out += "  " + result.path + ": " + result.reason + "\n";
    }
  }
  return out;
}

std::string ReportJson(const std::vector<FileResult>& results, bool dryRun) {
  std::string out = std::string("{\"dryRun\":") + (dryRun ? "true" : "false") + ",\"files\":[";
  for (std::size_t i = 0; i < results.size(); ++i) {
    const FileResult& result = results[i];
    out += i == 0 ? "\n{\"path\":" : ",\n{\"path\":";
    AppendJsonString(out, result.path);
    out += std::string(",\"result\":\"") + OutcomeName(result.outcome) + "\"";
    out += ",\"sizeBefore\":" + std::to_string(result.sizeBefore);
    out += ",\"sizeAfter\":" + std::to_string(result.sizeAfter);
    if (result.outcome != FileOutcome::kCompacted) {
      out += ",\"reason\":";
      AppendJsonString(out, result.reason);
    }
    out += "}";
  }
  const RunTotals totals = RunTotals::of(results);
  out += "\n],\"summary\":{\"compacted\":" + std::to_string(totals.compacted);
  out += ",\"failed\":" + std::to_string(totals.failed);
  out += ",\"skipped\":" + std::to_string(totals.skipped);
  out += ",\"sizeBefore\":" + std::to_string(totals.sizeBefore);
  out += ",\"sizeAfter\":" + std::to_string(totals.sizeAfter);
  out += ",\"bytesGivenBack\":" + std::to_string(totals.bytesGivenBack());
  out += "}}\n";
  return out;
}

}  // namespace morvane::cli
