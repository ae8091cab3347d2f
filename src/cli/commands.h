#ifndef MORVANE_CLI_COMMANDS_H
#define MORVANE_CLI_COMMANDS_H

namespace CLI {
class App;
}

namespace morvane::cli {

// Each subcommand lives in its own file and registers itself here.
// Requires: `app` outlives the parse and the callback.
// Promises: when the subcommand is chosen, its callback runs after parsing and
// stores the process exit status in `exitStatus` (0 success, 1 failure).
// Exit status 2 is reserved for usage errors, which main reports.
// (Registrations are added below as the commands are written.)

}  // namespace morvane::cli

#endif
