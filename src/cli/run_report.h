#ifndef MORVANE_CLI_RUN_REPORT_H
#define MORVANE_CLI_RUN_REPORT_H

// What morvane-cli run tells about each found file and about the whole run,
// as lines for people and as JSON for scripts. Both say the same.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/repair_summary.h"

namespace morvane::cli {

enum class FileOutcome {
  kCompacted,  // compacted in place, nothing lost (on a dry run: readable, with an estimate)
  kRepaired,   // damaged, and compacted with a repair (`repair` says what it lost, if anything)
  kFailed,     // left as it was, for `reason`
  kSkipped,    // not looked at: gone, no longer a regular file, passed over, ... (`reason`)
};

struct FileResult {
  FileResult() = default;
  FileResult(std::string path, FileOutcome outcome, std::uint64_t sizeBefore, std::uint64_t sizeAfter,
             std::string reason = {}, core::RepairSummary repair = {}, std::string keptOriginal = {})
      : path(std::move(path)), outcome(outcome), sizeBefore(sizeBefore), sizeAfter(sizeAfter),
        reason(std::move(reason)), repair(std::move(repair)), keptOriginal(std::move(keptOriginal)) {}

  std::string path;
  FileOutcome outcome = FileOutcome::kFailed;
  std::uint64_t sizeBefore = 0;  // 0 when skipped
  std::uint64_t sizeAfter = 0;   // the new size; on a dry run the estimate; sizeBefore when failed
  std::string reason;            // why it failed or was skipped; empty otherwise
  core::RepairSummary repair;    // what the repair did (would do, on a dry run), when repaired
  std::string keptOriginal;      // where the original was kept, empty when it was not
};

// Exit status of a run, or of compact in place, in which nothing failed but
// a repair lost something (each such original is kept): so that a scheduled
// job's mail or a unit's state shows it.
inline constexpr int kExitRepairedWithLoss = 3;

// Sums over the compacted and repaired files: the others keep their size.
struct RunTotals {
  std::size_t compacted = 0;
  std::size_t repaired = 0;
  std::size_t repairedWithLoss = 0;  // of the repaired, those that lost something
  std::size_t failed = 0;
  std::size_t skipped = 0;
  std::uint64_t sizeBefore = 0;
  std::uint64_t sizeAfter = 0;

  // Promises: the sums over `results`.
  static RunTotals of(const std::vector<FileResult>& results);
  // Negative when the compacted files grew (a compaction of an already
  // compact file may add a little).
  std::int64_t bytesGivenBack() const;
  // Promises: 1 when any file failed, kExitRepairedWithLoss when a repair
  // lost something, else 0.
  int exitStatus() const;
};

// Promises: the line of the `index`th (from 0) of `count` results, ending in
// a newline: "[2/5] compacted /srv/a.mdb: 20.0 MB -> 12.5 MB"; a repaired
// file's says what was lost and where the original is kept.
std::string ResultLine(const FileResult& result, std::size_t index, std::size_t count, bool dryRun);

// Promises: the closing summary: the counts, the sizes before and after with
// the bytes given back, then each repaired file with what it lost, each
// failure and each skipped file with its reason, in the order of `results`.
std::string SummaryText(const std::vector<FileResult>& results, bool dryRun);

// Promises: one JSON object, ending in a newline:
//   {"dryRun":bool,
//    "files":[{"path":s,"result":"compacted"|"repaired"|"failed"|"skipped",
//              "sizeBefore":n,"sizeAfter":n,
//              "reason":s,                      (failed and skipped only)
//              "faults":n,"lost":[{"table":s,"rowsKept":n,"rowsLost":n,"valuesEmptied":n,
//                                  "indexesRebuilt":bool,"tableLost":bool}...],
//              "keptOriginal":s}...],           (repaired only; keptOriginal also with --backup)
//    "summary":{"compacted":n,"repaired":n,"repairedWithLoss":n,"failed":n,"skipped":n,
//               "sizeBefore":n,"sizeAfter":n,"bytesGivenBack":n}}
std::string ReportJson(const std::vector<FileResult>& results, bool dryRun);

}  // namespace morvane::cli

#endif
