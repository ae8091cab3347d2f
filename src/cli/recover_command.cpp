// morvane-cli recover FILE...: restores databases whose compaction was
// stopped while the copy was written over them, from the journal beside
// each (platform/overwrite_journal.h). One line each on standard output;
// a journal that cannot be used is reported on standard error, exit status 1.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "core/compact.h"
#include "recovery.h"

namespace morvane::cli {

// Tells a command whether it may go on to open the file. Having no journal and having discarded
// one both return true without a word, since the database needs no restoring; a restore also
// returns true but is announced. Messages go to standard error, which leaves standard output to
// the command's own results.
bool RestoreIfInterrupted(const std::string& file, const char* command) {
  const core::RecoveryOutcome outcome = core::RecoverInterruptedCompaction(file);
  switch (outcome.kind) {
    case core::RecoveryOutcome::Kind::kNothingToDo:
    case core::RecoveryOutcome::Kind::kDiscarded: return true;
    case core::RecoveryOutcome::Kind::kRestored:
      std::fprintf(stderr, "morvane-cli %s: %s: restored from the journal of an interrupted compaction\n", command,
                   file.c_str());
      return true;
    case core::RecoveryOutcome::Kind::kFailed:
      std::fprintf(stderr, "morvane-cli %s: %s: a compaction of it was interrupted and cannot be undone: %s\n",
                   command, file.c_str(), outcome.message.c_str());
      return false;
  }
  // Reached only by a kind outside the four cases; the caller is then told not to use the file.
  return false;
}

namespace {

// Works through the whole list even after a failure, so one unusable journal does not keep the
// other databases from being restored.
int Recover(const std::vector<std::string>& files) {
  bool anyFailed = false;
  for (const std::string& file : files) {
    const core::RecoveryOutcome outcome = core::RecoverInterruptedCompaction(file);
    switch (outcome.kind) {
      case core::RecoveryOutcome::Kind::kNothingToDo: std::printf("%s: no interrupted compaction\n", file.c_str()); break;
      case core::RecoveryOutcome::Kind::kDiscarded:
        std::printf("%s: the compaction was interrupted before it wrote anything: its journal removed\n",
                    file.c_str());
        break;
      case core::RecoveryOutcome::Kind::kRestored:
        std::printf("%s: restored from the journal of an interrupted compaction\n", file.c_str());
        break;
      case core::RecoveryOutcome::Kind::kFailed:
        anyFailed = true;
        // Pushes out the buffered lines of earlier files first, so that the error appears after
        // them when both streams go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "morvane-cli recover: %s: %s\n", file.c_str(), outcome.message.c_str());
        break;
    }
  }
  // Output that could not be written, as on a full disk, also gives status 1, even if each file
  // went well.
  return std::fflush(stdout) == 0 && !anyFailed ? 0 : 1;
}

}  // namespace

void addRecoverCommand(CLI::App& app, int& exitStatus) {
  // The option fills this vector and the callback reads it during parsing, after this function has
  // returned, so the callback shares its ownership. exitStatus is held by reference and must
  // outlive the parsing.
  auto files = std::make_shared<std::vector<std::string>>();
  CLI::App* command = app.add_subcommand(
      "recover", "Restore databases whose compaction was stopped while the copy was written over them.");
  command->footer(
      "A compaction in place first keeps the database's original in a journal beside it (.NAME.morvane-journal, "
      "NAME the database's file name), then writes the compacted copy over the database, then removes the journal. Stopped in "
      "between (killed, a power cut), it leaves the journal, from which the original is restored whole. Every "
      "command that opens a database does this first on its own; recover does only this. Exit status 1 when a "
      "journal cannot be used (another file's, or damaged): it is then left as it is, and so is the database.");
  command->add_option("files", *files, "The databases")->required();
  command->callback([files, &exitStatus] { exitStatus = Recover(*files); });
}

}  // namespace morvane::cli
