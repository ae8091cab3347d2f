#include <CLI/CLI.hpp>

#include "commands.h"
#include "platform/temp_file.h"

int main(int argc, char** argv) {
  CLI::App app{"Finds Microsoft Access (Jet) databases and compacts them.", "morvane-cli"};
  app.set_version_flag("--version", std::string(MORVANE_VERSION));
  app.require_subcommand(1);

  // Private temporary folders of earlier runs that were killed.
  morvane::platform::RemoveStaleTempDirectories();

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
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }
  return exitStatus;
}
