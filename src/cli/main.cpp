#include <CLI/CLI.hpp>

#include <algorithm>

#include "commands.h"
#include "secret_arguments.h"
#include "platform/process_memory.h"
#include "platform/temp_file.h"

int main(int argc, char** argv) {
  // Before anything runs: a compaction can take minutes.
  std::vector<std::string> arguments = morvane::cli::TakeArgumentsHidingPasswords(argc, argv);
  CLI::App app{"Finds Microsoft Access (Jet) databases and compacts them.", "morvane-cli"};
  app.set_version_flag("--version", std::string(MORVANE_VERSION));
  app.require_subcommand(1);

  // Private temporary folders of earlier runs that were killed.
  morvane::platform::RemoveStaleTempDirectories();
  morvane::platform::LimitFreedMemoryKept();

  int exitStatus = 0;
  morvane::cli::addSearchCommand(app, exitStatus);
  morvane::cli::addDumpCommand(app, exitStatus);
  morvane::cli::addInfoCommand(app, exitStatus);
  morvane::cli::addCheckCommand(app, exitStatus);
  morvane::cli::addCompactCommand(app, exitStatus);
  morvane::cli::addRunCommand(app, exitStatus);
  morvane::cli::addRecoverCommand(app, exitStatus);
  morvane::cli::addManPageCommand(app, exitStatus);

  try {
    std::reverse(arguments.begin(), arguments.end());  // the order CLI11 takes them in
    app.parse(arguments);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }
  return exitStatus;
}
