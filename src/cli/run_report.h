#ifndef MORVANE_CLI_RUN_REPORT_H
#define MORVANE_CLI_RUN_REPORT_H

// What morvane-cli run tells about each found file and about the whole run,
// as lines for people and as JSON for scripts. Both say the same.

#include <cstdint>
#include <string>
#include <vector>

namespace morvane::cli {

enum class FileOutcome {
  kCompacted,  // compacted in place (on a dry run: readable, with an estimate)
  kFailed,     // left as it was, for `reason`
  kSkipped,    // gone or no longer a regular file when its turn came
};

struct FileResult {
  std::string path;
  FileOutcome outcome = FileOutcome::kFailed;
  std::uint64_t sizeBefore = 0;  // 0 when skipped
  std::uint64_t sizeAfter = 0;   // the new size; on a dry run the estimate; sizeBefore when failed
  std::string reason;            // why it failed or was skipped; empty when compacted
};

// Sums over the compacted files: the others keep their size.
struct RunTotals {
  std::size_t compacted = 0;
  std::size_t failed = 0;
  std::size_t skipped = 0;
  std::uint64_t sizeBefore = 0;
  std::uint64_t sizeAfter = 0;

  // Promises: the sums over `results`.
  static RunTotals of(const std::vector<FileResult>& results);
  // Negative when the compacted files grew (a compaction of an already
  // compact file may add a little).
  std::int64_t bytesGivenBack() const;
};

// Promises: the line of the `index`th (from 0) of `count` results, ending in
// a newline: "[2/5] compacted /srv/a.mdb: 20.0 MB -> 12.5 MB".
std::string ResultLine(const FileResult& result, std::size_t index, std::size_t count, bool dryRun);

// Promises: the closing summary: the counts, the sizes before and after with
// the bytes given back, then each failure and each skipped file with its
// reason, in the order of `results`.
std::string SummaryText(const std::vector<FileResult>& results, bool dryRun);

// Promises: one JSON object, ending in a newline:
//   {"dryRun":bool,
//    "files":[{"path":s,"result":"compacted"|"failed"|"skipped",
//              "sizeBefore":n,"sizeAfter":n,"reason":s}...],   (reason only when not compacted)
//    "summary":{"compacted":n,"failed":n,"skipped":n,"sizeBefore":n,"sizeAfter":n,"bytesGivenBack":n}}
std::string ReportJson(const std::vector<FileResult>& results, bool dryRun);

}  // namespace morvane::cli

#endif
