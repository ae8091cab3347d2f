// morvane-cli run [DIR] [--mask M] [--min-mb N] [--json] [--dry-run] [--jobs N]:
// the window's whole flow for a machine without a display. The search button's
// search, then the start button's in-place compaction of every found file
// (core::CompactDatabaseFileExplained: lock, verified copy, atomic replace),
// with progress, one result line per file in the found list's order, and a
// summary with the reason of each failure.
//
// What each found file comes to:
//   compacted  it now holds its compacted copy (dry run: it could be read and
//              locked, and the reader estimates what a compaction gives back);
//   failed     it is byte for byte as it was; the reason is the engine's or the
//              system's message (open elsewhere, not a Jet database, ...);
//   skipped    between the search and its turn it vanished or stopped being a
//              regular file, so there is nothing to compact: not a failure.
// Exit status: 0 when no file failed (an empty found list included), 1 when
// any failed or the search stopped with an error (then nothing is compacted),
// 2 for a usage error.
//
// With --jobs N, N files are compacted at once, each by its own thread: the
// engine keeps no shared mutable state, the lock is per file, and the run
// never changes the current directory. Results are still printed in the found
// list's order.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "core/compact.h"
#include "core/number_format.h"
#include "core/search.h"
#include "database.h"
#include "page_ownership.h"
#include "platform/database_lock.h"
#include "platform/locale.h"
#include "progress_bar.h"
#include "reclaimable_space.h"
#include "run_report.h"
#include "search_options.h"

namespace morvane::cli {
namespace {

struct RunOptions {
  SearchOptions search;
  bool json = false;
  bool dryRun = false;
  unsigned jobs = 1;
};

// The file's size now, or the result that ends its turn: skipped when it is
// gone or no longer a regular file, failed when it cannot be looked at.
std::optional<FileResult> CheckStillThere(const std::string& path, std::uint64_t& size) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileResult{path, FileOutcome::kSkipped, 0, 0, "no longer there"};
    return FileResult{path, FileOutcome::kFailed, 0, 0, std::string("cannot look at the file: ") + std::strerror(errno)};
  }
  if (!S_ISREG(info.st_mode)) return FileResult{path, FileOutcome::kSkipped, 0, 0, "no longer a regular file"};
  size = static_cast<std::uint64_t>(info.st_size);
  return std::nullopt;
}

FileResult Compact(const std::string& path) {
  std::uint64_t before = 0;
  if (auto ended = CheckStillThere(path, before)) return *ended;
  const core::CompactOutcome outcome = core::CompactDatabaseFileExplained(path, "");
  if (!outcome.ok) return {path, FileOutcome::kFailed, before, before, outcome.reason};
  std::uint64_t after = 0;
  if (auto ended = CheckStillThere(path, after))
    return {path, FileOutcome::kFailed, before, 0, "compacted, but then: " + ended->reason};
  return {path, FileOutcome::kCompacted, before, after, {}};
}

// What Compact would report, from the reader's estimate, changing nothing:
// the file is locked as the compaction locks it, so that a database open
// elsewhere is reported as the real run would.
FileResult Estimate(const std::string& path) {
  std::uint64_t before = 0;
  if (auto ended = CheckStillThere(path, before)) return *ended;
  try {
    platform::DatabaseLock lock(path);
    auto database = jet::Database::open(path, std::string());
    const jet::PageOwnership ownership = jet::PageOwnership::build(*database);
    const ReclaimableSpace reclaimable = EstimateReclaimableSpace(*database, ownership);
    const std::uint64_t size = database->file().fileSize();
    return {path, FileOutcome::kCompacted, size, size - reclaimable.bytes, {}};
  } catch (const std::exception& error) {
    return {path, FileOutcome::kFailed, before, before, error.what()};
  }
}

std::uint64_t SizeOrZero(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// Works through `found` with `jobs` threads and hands each result to `print`
// in the order of `found`, from the calling thread, as soon as it and all
// before it are done. `progress`, when given, is redrawn on every change and
// twice a second, counting each file done as its size in `sizes`.
std::vector<FileResult> WorkThrough(const std::vector<std::string>& found, const std::vector<std::uint64_t>& sizes,
                                    const RunOptions& options, ProgressBar* progress,
                                    const std::function<void(const FileResult&, std::size_t)>& print) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<FileResult>> results(found.size());
  std::size_t filesDone = 0;
  std::uint64_t bytesDone = 0;
  std::string current;
  std::atomic<std::size_t> next{0};

  auto work = [&] {
    for (std::size_t i; (i = next++) < found.size();) {
      {
        std::lock_guard<std::mutex> hold(mutex);
        current = found[i];
      }
      changed.notify_one();
      FileResult result = options.dryRun ? Estimate(found[i]) : Compact(found[i]);
      {
        std::lock_guard<std::mutex> hold(mutex);
        results[i] = std::move(result);
        ++filesDone;
        bytesDone += sizes[i];
      }
      changed.notify_one();
    }
  };
  std::vector<std::thread> workers;
  for (unsigned j = 0; j < std::min<std::size_t>(options.jobs, found.size()); ++j) workers.emplace_back(work);

  std::vector<FileResult> ordered;
  std::unique_lock<std::mutex> hold(mutex);
  while (ordered.size() < found.size()) {
    changed.wait_for(hold, std::chrono::milliseconds(500));
    while (ordered.size() < found.size() && results[ordered.size()]) {
      ordered.push_back(std::move(*results[ordered.size()]));
      print(ordered.back(), ordered.size() - 1);
    }
    if (progress) progress->draw(filesDone, bytesDone, current);
  }
  hold.unlock();
  for (std::thread& worker : workers) worker.join();
  return ordered;
}

int Run(const RunOptions& options) {
  std::vector<std::string> found;
  try {
    Search(options.search, [&](const std::string& path) { found.push_back(path); });
  } catch (const core::SearchError& e) {
    std::fprintf(stderr, "morvane-cli run: the search stopped, nothing was compacted: %s\n", e.what());
    return 1;
  }

  // Lines and bar share standard output; with --json it holds the JSON only
  // and the bar, if any, goes to standard error.
  std::FILE* barStream = options.json ? stderr : stdout;
  std::vector<std::uint64_t> sizes;
  for (const std::string& path : found) sizes.push_back(SizeOrZero(path));
  std::optional<ProgressBar> bar;
  if (isatty(fileno(barStream)))
    bar.emplace(barStream, found.size(), std::accumulate(sizes.begin(), sizes.end(), std::uint64_t{0}));
  auto print = [&](const FileResult& result, std::size_t index) {
    if (options.json) return;
    const std::string line = ResultLine(result, index, found.size(), options.dryRun);
    if (bar) {
      bar->printAbove(line);
    } else {
      std::fputs(line.c_str(), stdout);
      std::fflush(stdout);
    }
  };
  const std::vector<FileResult> results = WorkThrough(found, sizes, options, bar ? &*bar : nullptr, print);
  bar.reset();

  const std::string report = options.json ? ReportJson(results, options.dryRun) : SummaryText(results, options.dryRun);
  std::fputs(report.c_str(), stdout);
  if (std::fflush(stdout) != 0) return 1;
  return RunTotals::of(results).failed > 0 ? 1 : 0;
}

}  // namespace

void addRunCommand(CLI::App& app, int& exitStatus) {
  auto options = std::make_shared<RunOptions>();
  CLI::App* command = app.add_subcommand(
      "run", "Search DIR as the search command does, then compact every file found, in place.");
  command->footer(
      "Each found file is compacted (it now holds its verified compacted copy), failed (left byte for byte as it "
      "was, with the reason: open in another program, not a Jet database, ...) or skipped (it vanished or stopped "
      "being a regular file before its turn). One line per file, in the order found, then a summary. A terminal "
      "also shows a progress bar. Exit status: 0 when no file failed, 1 when any failed or the search stopped "
      "(then nothing is compacted), 2 for a usage error.");
  AddSearchOptions(*command, options->search);
  // A mistyped directory would otherwise compact nothing, night after night.
  command->get_option("dir")->check(CLI::ExistingDirectory);
  command->add_flag("--json", options->json, "Write the results and the summary as JSON on standard output");
  command->add_flag("--dry-run", options->dryRun,
                    "Change nothing: report what a compaction would give back, as the reader estimates it");
  command->add_option("--jobs", options->jobs, "Compact this many files at once (default: 1)")
      ->check(CLI::Range(1u, 64u));
  command->callback([options, &exitStatus] {
    // The search reads the threshold only at the first matching file; a
    // scheduled job should learn of a typo at once, whatever the tree holds.
    const std::string& threshold = options->search.minMegabytes;
    if (!core::TextToFloat(threshold, platform::UserDecimalSeparator()))
      throw CLI::ValidationError("--min-mb", "'" + threshold + "' is not a number");
    exitStatus = Run(*options);
  });
}

}  // namespace morvane::cli
