// morvane-cli compact: compacts Jet databases.
//   compact FILE... [--list FILE|-]   each database in place, one result line
//                                     each, as the window's start button logs
//   compact SOURCE --output DEST      a compacted copy, the source left as it is
// --password P gives every database's password; --password-file FILE a list
// of passwords tried in order on each database that needs one.
// A damaged database is repaired as it is compacted: its result line (or,
// for a copy, nothing) is followed by the repair report, indented, on
// standard output; in place, a repair that lost something keeps the original
// beside the database and ends the report with a line saying so.
// Failures: the reason on standard error, exit status 1; a repair that lost
// something, none failing: kExitRepairedWithLoss.
// While standard error is a terminal, a progress bar at its bottom shows the
// files and bytes done, the file under way counting as far as its
// compaction has read; nothing of it reaches a pipe or a file.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "recovery.h"
#include "run_report.h"
#include "core/batch_run.h"
#include "core/compact.h"
#include "core/connection_text.h"
#include "jet/database.h"
#include "found_file.h"
#include "jet/jet_engine.h"
#include "password_file_option.h"
#include "progress_bar.h"

namespace morvane::cli {
namespace {

struct CompactOptions {
  std::vector<std::string> files;
  std::optional<std::string> list;
  std::optional<std::string> output;
  std::optional<std::string> password;
  bool noRepair = false;
  std::string backupFolder;
  std::optional<std::string> passwordFile;
  // The password file's.
  std::vector<std::string> passwords;
};

// Promises: the password to open `path` with: --password's; else, with a
// password file, the first of its passwords that opens it ("" when it needs
// none); nothing when none does.
std::optional<std::string> PasswordFor(const CompactOptions& options, const std::string& path) {
  if (!options.passwordFile) return options.password.value_or("");
  return jet::findPassword(path, options.passwords);
}

// A progress bar on standard error, when it is a terminal, over the files
// `paths` name: each done counts as its size, the one under way as the share
// of its size its compaction has done, redrawn five times a second at most.
// Lines printed while it shows go through print, above it.
class CompactionBar {
 public:
  explicit CompactionBar(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) sizes_.push_back(FileSizeOrZero(path));
    if (isatty(STDERR_FILENO)) {
      std::uint64_t total = 0;
      for (std::uint64_t size : sizes_) total += size;
      bar_.emplace(stderr, paths.size(), total);
    }
  }
  CompactionBar(const CompactionBar&) = delete;
  CompactionBar& operator=(const CompactionBar&) = delete;

  // Requires: `file` indexes the paths given, the files before it done.
  // Promises: what the compaction of `path`, the file at `file`, is to report
  // its progress to; nothing when no bar shows.
  jet::ProgressCallback progressOf(std::size_t file, const std::string& path) {
    if (!bar_) return {};
    return [this, file, path](std::uint64_t done, std::uint64_t total) {
      const auto now = std::chrono::steady_clock::now();
      if (done < total && now - drawn_ < std::chrono::milliseconds(200)) return;
      drawn_ = now;
      bar_->draw(file, bytesBefore(file) + (total > 0 ? sizes_[file] * done / total : 0), path);
    };
  }
  // Promises: `line` (ending in a newline) on `stream`, above the bar.
  void print(const std::string& line, std::FILE* stream) {
    if (bar_) bar_->printAbove(line, stream);
    else std::fputs(line.c_str(), stream);
  }
  // Promises: the bar gone from the terminal.
  void end() { bar_.reset(); }

 private:
  std::uint64_t bytesBefore(std::size_t file) const {
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < file; ++i) bytes += sizes_[i];
    return bytes;
  }

  std::vector<std::uint64_t> sizes_;
  std::optional<ProgressBar> bar_;
  std::chrono::steady_clock::time_point drawn_;
};

// Prints the lines of a repair report, indented under the line above them.
void PrintRepairReport(const std::vector<std::string>& lines, CompactionBar* bar = nullptr) {
  for (const std::string& line : lines) {
    if (bar) bar->print("  " + line + "\n", stdout);
    else std::printf("  %s\n", line.c_str());
  }
}

int CompactToCopy(const CompactOptions& options) {
  const std::string& source = options.files.front();
  if (!RestoreIfInterrupted(source, "compact")) return 1;
  try {
    const std::optional<std::string> found = PasswordFor(options, source);
    if (!found) throw std::runtime_error(kNoPasswordFits);
    const std::string& password = *found;
    CompactionBar bar({source});
    const jet::CompactionReport report = jet::CompactDatabase(
        core::ConnectionText(source, password), core::ConnectionText(*options.output, password), bar.progressOf(0, source));
    bar.end();
    if (report.repaired()) {
      std::printf("%s: repaired\n", source.c_str());
      PrintRepairReport(report.lines());
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "morvane-cli compact: %s: %s\n", source.c_str(), error.what());
    return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// The lines of a found list, from a file or from standard input ("-"),
// each without its line end and otherwise as it stands: a name may begin or
// end with a blank.
std::vector<std::string> ReadList(const std::string& name) {
  std::ifstream file;
  if (name != "-") {
    file.open(name);
    if (!file) throw CLI::ValidationError("--list", "cannot read " + name);
  }
  std::istream& in = name == "-" ? std::cin : file;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// `names` without the second and later names of one file (a hard link, a
// link to it), each of which is reported on standard error.
std::vector<std::string> OneNameEach(const std::vector<std::string>& names) {
  std::map<std::pair<dev_t, ino_t>, std::string> firstName;
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    struct stat info {};
    if (stat(name.c_str(), &info) == 0) {
      auto [first, isNew] = firstName.emplace(std::make_pair(info.st_dev, info.st_ino), name);
      if (!isNew) {
        std::fprintf(stderr, "morvane-cli compact: %s: the same file as %s, compacted once\n", name.c_str(),
                     first->second.c_str());
        continue;
      }
    }
    kept.push_back(name);
  }
  return kept;
}

int CompactInPlace(const CompactOptions& options) {
  std::vector<std::string> lines = options.files;
  if (options.list) {
    auto listed = ReadList(*options.list);
    lines.insert(lines.end(), listed.begin(), listed.end());
  }
  lines = OneNameEach(lines);
  bool anyFailed = false;
  bool anyLost = false;
  std::vector<std::string> pendingReport;  // the file's repair report, printed under its result line
  CompactionBar bar(lines);
  std::size_t filesDone = 0;
  core::BatchView view;
  view.appendLog = [&pendingReport, &bar](const std::string& line) {
    bar.print(line + "\n", stdout);
    PrintRepairReport(pendingReport, &bar);
    pendingReport.clear();
  };
  view.setProgressMaximum = [](int) {};
  view.setProgressPosition = [](int) { std::fflush(stdout); };
  // A name given is used exactly as given.
  const auto asGiven = [](const std::string& line) { return line; };
  core::RunCompactionBatch(
      lines, view,
      [&](const std::string& path) {
        core::CompactRules rules;
        rules.noRepair = options.noRepair;
        rules.keepOriginalsUnder = options.backupFolder;
        const std::optional<std::string> password = PasswordFor(options, path);
        core::CompactOutcome outcome;
        if (password)
          outcome = core::CompactDatabaseFileExplained(path, *password, core::Services(), rules,
                                                       bar.progressOf(filesDone, path));
        else outcome.reason = kNoPasswordFits;
        ++filesDone;
        pendingReport = outcome.repairReport;  // the batch logs the result line once this returns
        if (const std::string loss = core::LossLine(outcome); !loss.empty()) {
          pendingReport.push_back(loss);
          anyLost = true;
        }
        if (!outcome.ok) {
          anyFailed = true;
          std::fflush(stdout);
          bar.print("morvane-cli compact: " + path + ": " + outcome.reason + "\n", stderr);
        }
        return outcome.ok;
      },
      asGiven);
  bar.end();
  if (anyFailed || lines.empty()) return 1;
  return anyLost ? kExitRepairedWithLoss : 0;
}

}  // namespace

void addCompactCommand(CLI::App& app, int& exitStatus) {
  auto options = std::make_shared<CompactOptions>();
  CLI::App* command = app.add_subcommand(
      "compact", "Compact Jet databases in place, or write a compacted copy of one, repairing what is damaged.");
  command->footer(
      "A database in which check finds faults is repaired as it is compacted: every row that can still be read is "
      "kept (a row or data page that cannot be read is lost, a long value whose chain is broken is emptied, its "
      "row kept; a file cut short keeps what lies before the cut; a table whose definition, or the tie of one of "
      "its complex columns to its values, is lost is named as lost), usage maps are rebuilt from the pages (page 1, the map of free pages, made anew "
      "when it cannot be read) and the indexes of a damaged table from its rows, each keeping the key stored for it "
      "unless that key is proven wrong. The copy must pass check and hold exactly the rows kept. Under "
      "the file's result line (with --output, under a line naming it) comes the repair report: the faults found, "
      "then per table the rows kept, the rows lost, the values emptied and each fault met. In place, a repair that "
      "lost anything keeps the damaged original beside the database as NAME.damaged-YYYYMMDDTHHMMSS (same mode, "
      "owner and group; the default mask does not find it), and the report's last line says what was lost and "
      "where the original is; --no-repair leaves a damaged database as it is, as a failure; --backup DIR keeps "
      "every original under DIR. Exit status 0 when every database was compacted or repaired without loss, 3 when "
      "none failed but a repair lost something, 1 when any failed. It fails, the database left as it was, when the catalog cannot be "
      "read (or lost the row describing the catalog itself), a long value the repair empties would give two rows one key of a unique index, or a row of a "
      "table to repair needs an index key that cannot be encoded here (its entry lost or proven wrong, under an "
      "unknown sort order). While standard error is a terminal, a bar there shows the files and bytes done, a file "
      "under way counting as far as its compaction has read it.");
  command->add_option("files", options->files, "Databases to compact in place");
  command->add_option("--list", options->list,
                      "A file of database paths, one a line, or - for standard input");
  auto* output = command->add_option(
      "--output", options->output, "Write a compacted copy here instead (a file that does not exist yet)");
  output->excludes(command->get_option("--list"));
  auto* password =
      command->add_option("--password", options->password, "The database password (the copy keeps it)");
  command
      ->add_option("--password-file", options->passwordFile,
                   "A file of passwords, one a line (UTF-8), tried in order on each database that needs one (a copy "
                   "keeps the one that opened it); it must belong to you and be unreadable by group and others")
      ->excludes(password);
  auto* noRepair = command->add_flag("--no-repair", options->noRepair,
                                     "Leave a damaged database as it is, as a failure, instead of repairing it");
  auto* backup = command->add_option("--backup", options->backupFolder,
                                     "Keep every original under this folder, at its own full path, before it is "
                                     "replaced")
                     ->check(CLI::ExistingDirectory);
  noRepair->excludes(output);
  backup->excludes(output);
  command->callback([options, &exitStatus] {
    if (options->passwordFile) options->passwords = ReadPasswords(*options->passwordFile);
    if (options->output && options->files.size() != 1)
      throw CLI::ValidationError("--output", "needs exactly one database");
    if (options->files.empty() && !options->list)
      throw CLI::RequiredError("a database or --list");
    if (!options->backupFolder.empty()) options->backupFolder = std::filesystem::canonical(options->backupFolder);
    exitStatus = options->output ? CompactToCopy(*options) : CompactInPlace(*options);
  });
}

}  // namespace morvane::cli
