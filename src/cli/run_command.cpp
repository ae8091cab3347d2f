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
// Stopping it (Ctrl-C, or SIGTERM from `systemctl stop`) once the compaction
// has begun lets the files under way finish, so that none is left half
// replaced and no temporary copy stays behind; the files not started are
// reported as skipped, the summary is printed, and the exit status is 128 plus
// the signal's number. A second signal ends the process at once.
//
// With --jobs N, N files are compacted at once, each by its own thread: the
// engine keeps no shared mutable state, the lock is per file, and the run
// never changes the current directory. Results are still printed in the found
// list's order.

#include <signal.h>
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
#include "core/number_format.h"
#include "core/search.h"
#include "found_file.h"
#include "platform/locale.h"
#include "progress_bar.h"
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

// The signal that asked the run to stop, 0 while none has. Set by the
// handler, read by every worker: a lock-free atomic serves both.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void NoteStopSignal(int signal) { stopSignal = signal; }

// From here on, SIGINT and SIGTERM ask the run to stop after the files under
// way; each handler is used once, so that the next signal ends the process.
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = NoteStopSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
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
      FileResult result = stopSignal != 0 ? NotStarted(found[i])
                          : options.dryRun ? EstimateFoundFile(found[i])
                                           : CompactFoundFile(found[i]);
      {
        std::lock_guard<std::mutex> hold(mutex);
        results[i] = std::move(result);
        ++filesDone;
        bytesDone += sizes[i];
      }
      changed.notify_one();
    }
  };
  bool toldOfStop = false;
  std::vector<std::thread> workers;
  for (unsigned j = 0; j < std::min<std::size_t>(options.jobs, found.size()); ++j) workers.emplace_back(work);

  std::vector<FileResult> ordered;
  std::unique_lock<std::mutex> hold(mutex);
  while (ordered.size() < found.size()) {
    changed.wait_for(hold, std::chrono::milliseconds(500));
    if (stopSignal != 0 && !toldOfStop) {
      toldOfStop = true;
      const char* notice = "morvane-cli run: stopping after the files under way (signal again to end at once)\n";
      if (progress) {
        progress->printAbove(notice, stderr);
      } else {
        std::fputs(notice, stderr);
      }
    }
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
  CatchStopSignals();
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
  if (stopSignal != 0) return 128 + stopSignal;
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
      "(then nothing is compacted), 2 for a usage error. Interrupted (SIGINT or SIGTERM) during the compaction, "
      "it finishes the files under way, reports the others as skipped and exits with 128 plus the signal's "
      "number; a second signal ends it at once.");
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
