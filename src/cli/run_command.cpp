// morvane-cli run [DIR] [--mask M] [--min-mb N] [--json] [--dry-run] [--jobs N]
// [--password-file FILE]:
// the window's whole flow for a machine without a display. The search button's
// search, then the start button's in-place compaction of every found file
// (core::CompactDatabaseFileExplained: lock, verified copy, atomic replace),
// with progress, one result line per file in the found list's order, and a
// summary with the reason of each failure.
//
// What each found file comes to:
//   compacted  it now holds its compacted copy (dry run: it could be read and
//              locked, and the reader estimates what a compaction gives back);
//   repaired   it was damaged and now holds a repaired copy; what the repair
//              lost is reported, and when it lost anything the original is
//              kept beside it (dry run: the check found it damaged, and what
//              a repair would lose is reported);
//   failed     it is byte for byte as it was; the reason is the engine's or the
//              system's message (open elsewhere, not a Jet database, ...);
//   skipped    between the search and its turn it vanished or stopped being a
//              regular file, so there is nothing to compact: not a failure.
// Exit status: 0 when no file failed and no repair lost anything (an empty
// found list included), 1 when any failed or the search stopped with an error
// (then nothing is compacted), 2 for a usage error, 3 (kExitRepairedWithLoss)
// when none failed but a repair lost something.
//
// The search is the strict one (core::SearchContext::passOver): a file that
// cannot be opened, or a link that leads outside DIR, is reported as skipped
// and the search goes on; each directory and each file (by device and inode)
// is taken once, however many names lead to it. A file is compacted only
// where it lies inside DIR when it is locked (--follow-links lifts both
// limits on links).
//
// Stopping it (Ctrl-C, or SIGTERM from `systemctl stop`) once the compaction
// has begun takes effect within a second: copies being written over their
// databases are finished (a database is never left half written), every
// other file is left as it was and reported as skipped, the summary is
// printed, the private temporary folder removed, and the exit status is 128
// plus the signal's number. A second signal ends the process at once; what
// it leaves (a journal beside a database, the temporary folder) is put
// right by the next start.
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
#include <filesystem>
#include <functional>
#include <map>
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
#include "found_file.h"
#include "jet/jet_engine.h"
#include "password_file_option.h"
#include "platform/locale.h"
#include "platform/temp_file.h"
#include "progress_bar.h"
#include "run_report.h"
#include "search_options.h"

namespace morvane::cli {
namespace {

struct RunOptions {
  SearchOptions search;
  bool json = false;
  bool dryRun = false;
  bool followLinks = false;
  bool noRepair = false;
  std::string backupFolder;
  unsigned jobs = 1;
  std::optional<std::string> passwordFile;
  // The password file's, read before the search.
  std::vector<std::string> passwords;
};

// The found list: each path, and for those the search or the run already
// passed over, the result that stands for their turn.
struct FoundList {
  std::vector<std::string> paths;
  std::vector<std::optional<FileResult>> decided;

  void add(const std::string& path, std::optional<FileResult> result = std::nullopt) {
    paths.push_back(path);
    decided.push_back(std::move(result));
  }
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

// A second name of a file already in the list (a hard link, or a link to
// it) is not compacted twice.
void PassOverSecondNames(FoundList& found) {
  std::map<std::pair<dev_t, ino_t>, std::string> firstName;
  for (std::size_t i = 0; i < found.paths.size(); ++i) {
    struct stat info {};
    if (found.decided[i] || stat(found.paths[i].c_str(), &info) != 0) continue;
    auto [first, isNew] = firstName.emplace(std::make_pair(info.st_dev, info.st_ino), found.paths[i]);
    if (!isNew) found.decided[i] = FileResult{found.paths[i], FileOutcome::kSkipped, 0, 0, "the same file as " + first->second};
  }
}

FileResult Interrupted(const std::string& path) { return {path, FileOutcome::kSkipped, 0, 0, core::kInterrupted}; }

// Works through `found` with `jobs` threads and hands each result to `print`
// in the order of `found`, from the calling thread, as soon as it and all
// before it are done. `progress`, when given, is redrawn on every change and
// five times a second, counting each file done as its size in `sizes`, and
// each file under way as the share of its size its compaction has done.
// On a stop signal it returns within a second with every result: the files
// whose copy was being written over them finished, the others skipped; its
// threads are then left running, for the process to end.
std::vector<FileResult> WorkThrough(const FoundList& found, const std::vector<std::uint64_t>& sizes,
                                    const RunOptions& options, ProgressBar* progress,
                                    const std::function<void(const FileResult&, std::size_t)>& print) {
  // Shared with the threads, which may outlive this call after a stop.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<FileResult>> results;
    std::size_t filesDone = 0;
    std::uint64_t bytesDone = 0;
    // Of each file under way, by its place in the list: the bytes its
    // compaction's pages done stand for.
    std::map<std::size_t, std::uint64_t> bytesUnderWay;
    std::string current;
    std::size_t underWay = 0;  // files a thread is working on
    std::atomic<std::size_t> next{0};
  };
  auto shared = std::make_shared<Shared>();
  shared->results = found.decided;
  std::mutex& mutex = shared->mutex;
  std::condition_variable& changed = shared->changed;
  std::vector<std::optional<FileResult>>& results = shared->results;
  std::size_t& filesDone = shared->filesDone;
  std::uint64_t& bytesDone = shared->bytesDone;
  std::string& current = shared->current;
  const std::size_t count = found.paths.size();
  for (const auto& decided : found.decided) filesDone += decided ? 1 : 0;
  core::CompactRules rules;
  if (!options.followLinks) rules.within = RealFolder(options.search);
  rules.noRepair = options.noRepair;
  rules.keepOriginalsUnder = options.backupFolder;

  auto work = [shared, paths = found.paths, sizes, rules, dryRun = options.dryRun, count,
               passwords = options.passwords, showsProgress = progress != nullptr] {
    for (std::size_t i; (i = shared->next++) < count;) {
      {
        std::lock_guard<std::mutex> hold(shared->mutex);
        if (shared->results[i]) continue;
        shared->current = paths[i];
        ++shared->underWay;
      }
      shared->changed.notify_one();
      jet::ProgressCallback fileProgress;
      if (showsProgress)
        fileProgress = [&shared = *shared, i, size = sizes[i]](std::uint64_t done, std::uint64_t total) {
          {
            std::lock_guard<std::mutex> hold(shared.mutex);
            shared.bytesUnderWay[i] = total > 0 ? size * done / total : 0;
          }
          shared.changed.notify_one();
        };
      FileResult result = stopSignal != 0 ? NotStarted(paths[i])
                          : dryRun        ? EstimateFoundFile(paths[i], rules, passwords)
                                          : CompactFoundFile(paths[i], rules, passwords, fileProgress);
      {
        std::lock_guard<std::mutex> hold(shared->mutex);
        shared->bytesUnderWay.erase(i);
        shared->results[i] = std::move(result);
        --shared->underWay;
        ++shared->filesDone;
        shared->bytesDone += sizes[i];
      }
      shared->changed.notify_one();
    }
  };
  std::vector<std::thread> workers;
  const auto jobs = static_cast<unsigned>(std::min<std::size_t>(options.jobs, count));
  // Each file's compaction takes its share of the cores for its own threads.
  jet::shareCoresAmongCompactions(jobs);
  for (unsigned j = 0; j < jobs; ++j) workers.emplace_back(work);

  std::vector<FileResult> ordered;
  std::unique_lock<std::mutex> hold(mutex);
  auto printReady = [&] {
    while (ordered.size() < count && results[ordered.size()]) {
      ordered.push_back(*results[ordered.size()]);
      print(ordered.back(), ordered.size() - 1);
    }
  };
  auto announceStop = [&] {
    const char* notice = "morvane-cli run: stopping: copies being written are finished, nothing else is changed "
                         "(signal again to end at once)\n";
    if (progress) {
      progress->printAbove(notice, stderr);
    } else {
      std::fputs(notice, stderr);
    }
  };
  while (ordered.size() < count) {
    changed.wait_for(hold, std::chrono::milliseconds(200));
    if (stopSignal != 0) {
      announceStop();
      hold.unlock();
      core::StopOverwrites();
      hold.lock();
      // A file whose copy was just written is reported by its thread a
      // moment later; the others, still in the engine, are not waited for.
      changed.wait_for(hold, std::chrono::milliseconds(300), [&] { return shared->underWay == 0; });
      for (std::size_t i = ordered.size(); i < count; ++i)
        if (!results[i]) results[i] = Interrupted(found.paths[i]);
      printReady();
      for (std::thread& worker : workers) worker.detach();
      return ordered;
    }
    printReady();
    if (progress) {
      std::uint64_t underWay = 0;
      for (const auto& [file, bytes] : shared->bytesUnderWay) underWay += bytes;
      progress->draw(filesDone, bytesDone + underWay, current);
    }
  }
  hold.unlock();
  for (std::thread& worker : workers) worker.join();
  if (stopSignal != 0) announceStop();
  return ordered;
}

int Run(const RunOptions& options) {
  FoundList found;
  try {
    StrictSearch(options.search, options.followLinks, [&](const std::string& path) { found.add(path); },
                 [&](const std::string& path, const std::string& reason) {
                   found.add(path, FileResult{path, FileOutcome::kSkipped, 0, 0, reason});
                 });
  } catch (const core::SearchError& e) {
    std::fprintf(stderr, "morvane-cli run: the search stopped, nothing was compacted: %s\n", e.what());
    return 1;
  }
  PassOverSecondNames(found);

  // Lines and bar share standard output; with --json it holds the JSON only
  // and the bar, if any, goes to standard error.
  std::FILE* barStream = options.json ? stderr : stdout;
  std::vector<std::uint64_t> sizes;
  for (std::size_t i = 0; i < found.paths.size(); ++i)
    sizes.push_back(found.decided[i] ? 0 : FileSizeOrZero(found.paths[i]));
  std::optional<ProgressBar> bar;
  CatchStopSignals();
  if (isatty(fileno(barStream)))
    bar.emplace(barStream, found.paths.size(), std::accumulate(sizes.begin(), sizes.end(), std::uint64_t{0}));
  auto print = [&](const FileResult& result, std::size_t index) {
    if (options.json) return;
    const std::string line = ResultLine(result, index, found.paths.size(), options.dryRun);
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
  const bool written = std::fflush(stdout) == 0;
  if (stopSignal != 0) {
    // Compactions cut short may still be running: their threads end with
    // the process, without the exit handlers, and their files with this
    // folder.
    platform::RemovePrivateTempDirectory();
    std::fflush(stderr);
    _exit(128 + stopSignal);
  }
  if (!written) return 1;
  return RunTotals::of(results).exitStatus();
}

}  // namespace

void addRunCommand(CLI::App& app, int& exitStatus) {
  auto options = std::make_shared<RunOptions>();
  CLI::App* command = app.add_subcommand(
      "run", "Search DIR as the search command does, then compact every file found, in place.");
  command->footer(
      "Each found file is compacted (it now holds its verified compacted copy), repaired (it was damaged and now "
      "holds a verified repaired copy; the line says what the repair lost, and when it lost anything the original "
      "is kept beside it as NAME.damaged-YYYYMMDDTHHMMSS, which the default mask does not find), failed (left byte "
      "for byte as it was, with the reason: open in another program, not a Jet database, damaged with --no-repair, "
      "...) or skipped (it vanished or stopped "
      "being a regular file before its turn, it cannot be opened, it is a second name of a file already listed, "
      "or a link leads to it from outside DIR). One line per file, in the order found, then a summary. A terminal "
      "also shows a progress bar. Exit status: 0 when no file failed and no repair lost anything, 1 when any "
      "failed or the search stopped (then nothing is compacted), 2 for a usage error, 3 when none failed but a "
      "repair lost something (a dry run predicts the same). Interrupted (SIGINT or SIGTERM) during the compaction, "
      "it stops within a second: copies being written over their databases are finished, every other file is "
      "left as it was and reported as skipped, and it exits with 128 plus the signal's number; a second signal "
      "ends it at once.");
  AddSearchOptions(*command, options->search);
  // A mistyped directory would otherwise compact nothing, night after night.
  command->get_option("dir")->check(CLI::ExistingDirectory);
  command->add_flag("--json", options->json, "Write the results and the summary as JSON on standard output");
  command->add_flag("--dry-run", options->dryRun,
                    "Change nothing: report what a compaction would give back, as the reader estimates it");
  command->add_flag("--no-repair", options->noRepair,
                    "Leave every damaged database as it is, reported as failed, instead of repairing it");
  command->add_option("--backup", options->backupFolder,
                      "Keep every original under this folder, at its own full path, before it is replaced")
      ->check(CLI::ExistingDirectory);
  command->add_flag("--follow-links", options->followLinks,
                    "Follow links that lead outside DIR, and compact the files they lead to");
  command->add_option("--jobs", options->jobs, "Compact this many files at once (default: 1)")
      ->check(CLI::Range(1u, 64u));
  command->add_option("--password-file", options->passwordFile,
                      "A file of passwords, one a line (UTF-8), tried in order on each database that needs one; "
                      "it must belong to you and be unreadable by group and others");
  command->callback([options, &exitStatus] {
    if (options->passwordFile) options->passwords = ReadPasswords(*options->passwordFile);
    // The search reads the threshold only at the first matching file; a
    // scheduled job should learn of a typo at once, whatever the tree holds.
    const std::string& threshold = options->search.minMegabytes;
    if (!core::TextToFloat(threshold, platform::UserDecimalSeparator()))
      throw CLI::ValidationError("--min-mb", "'" + threshold + "' is not a number");
    if (!options->backupFolder.empty()) options->backupFolder = std::filesystem::canonical(options->backupFolder);
    exitStatus = Run(*options);
  });
}

}  // namespace morvane::cli
