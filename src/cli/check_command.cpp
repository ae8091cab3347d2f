// morvane-cli check FILE [--password P]: every structural fault of a Jet
// database, one line each naming the page and the object (what counts as a
// fault is set out in jet/checker.h), then each note (an inconsistency that
// loses nothing and that a compaction mends) as "note: " and the same line.
// Exit status 0 only when there is no fault; notes do not change it.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "checker.h"
#include "commands.h"

namespace morvane::cli {
namespace {

struct CheckOptions {
  std::string file;
  std::optional<std::string> password;
};

int RunCheck(const CheckOptions& options) {
  std::vector<jet::Fault> faults, notes;
  try {
    auto database = jet::Database::open(options.file, options.password);
    faults = jet::checkDatabase(*database, &notes);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "morvane-cli check: %s: %s\n", options.file.c_str(), error.what());
    return 1;
  }
  for (const auto& fault : faults) std::printf("%s\n", fault.text().c_str());
  for (const auto& note : notes) std::printf("note: %s\n", note.text().c_str());
  if (std::fflush(stdout) != 0) return 1;
  return faults.empty() ? 0 : 1;
}

}  // namespace

void addCheckCommand(CLI::App& app, int& exitStatus) {
  auto options = std::make_shared<CheckOptions>();
  CLI::App* command = app.add_subcommand("check", "Report every structural fault of a Jet database.");
  command->add_option("file", options->file, "The database")->required();
  command->add_option("--password", options->password, "The database password");
  command->callback([options, &exitStatus] { exitStatus = RunCheck(*options); });
}

}  // namespace morvane::cli
