// morvane-cli check FILE [--password P]: every structural fault of a Jet
// database, one line each naming the page and the object (what counts as a
// fault, and what is a note, is set out in jet/checker.h); then each note
// (what loses nothing, or what the engine cannot decide for sure) as
// "note: " and the same line; then what a compaction's repair would keep
// and lose, or why it would fail, when there is anything to repair; nothing
// is written. A file cut short is read as far as it goes, its end being a
// fault. Exit status 0 only when there is no fault; notes do not change it.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "jet/checker.h"
#include "commands.h"
#include "recovery.h"
#include "jet/jet_engine.h"

namespace morvane::cli {
namespace {

struct CheckOptions {
  std::string file;
  std::optional<std::string> password;
};

int RunCheck(const CheckOptions& options) {
  std::vector<jet::Fault> faults, notes;
  std::vector<std::string> repairLines;
  try {
    auto database = jet::Database::open(options.file, options.password, jet::Database::Opening::WhatIsThere);
    // Other openings, which the index trees and the rows of large tables are
    // read from beside the walk, on the cores there are.
    const jet::CheckReaders readers =
        jet::openCheckReaders(*database, options.file, options.password);
    faults = jet::checkDatabase(*database, &notes, nullptr, nullptr, readers.reading);
    if (!faults.empty()) {
      try {
        const jet::CompactionReport repair = jet::previewRepair(*database, faults);
        if (repair.repaired()) repairLines.push_back("a repair would keep:");
        for (const std::string& line : repair.repairLines()) repairLines.push_back("  " + line);
      } catch (const jet::Error& error) {
        repairLines = {std::string("a repair would fail: ") + error.what()};
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "morvane-cli check: %s: %s\n", options.file.c_str(), error.what());
    return 1;
  }
  for (const auto& fault : faults) std::printf("%s\n", fault.text().c_str());
  for (const auto& note : notes) std::printf("note: %s\n", note.text().c_str());
  for (const auto& line : repairLines) std::printf("%s\n", line.c_str());
  if (std::fflush(stdout) != 0) return 1;
  return faults.empty() ? 0 : 1;
}

}  // namespace

void addCheckCommand(CLI::App& app, int& exitStatus) {
  auto options = std::make_shared<CheckOptions>();
  CLI::App* command = app.add_subcommand("check", "Report every structural fault of a Jet database.");
  command->footer(
      "One line per fault, naming its page and object: what loses data or makes Access read something wrong. "
      "Then one line per note, beginning \"note:\": what loses nothing, or what cannot be decided for sure (an "
      "index key not verified); a compaction keeps what Access wrote there. Then what a compaction would repair: "
      "\"a repair would keep:\" and per table changed the rows kept, the rows lost, the values emptied and each "
      "fault met (or \"a repair would fail:\" and why); nothing is written. A file cut short is read as far as it "
      "goes, its end a fault. Exit status 0 only when there is no fault.");
  command->add_option("file", options->file, "The database")->required();
  command->add_option("--password", options->password, "The database password");
  command->callback([options, &exitStatus] {
    exitStatus = RestoreIfInterrupted(options->file, "check") ? RunCheck(*options) : 1;
  });
}

}  // namespace morvane::cli
