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

// search [DIR] [--mask M] [--min-mb N]: prints the found paths, one a line.
void addSearchCommand(CLI::App& app, int& exitStatus);

// dump FILE [--table T] [--format json|csv] [--system] [--password P]: every
// row of the database's tables, in the format of docs/dump-format.md.
void addDumpCommand(CLI::App& app, int& exitStatus);

// info FILE [--password P]: format, pages, tables with row counts, and the
// space a compaction could give back.
void addInfoCommand(CLI::App& app, int& exitStatus);

// check FILE [--password P]: every structural fault, one line each; exit
// status 1 when there is any.
void addCheckCommand(CLI::App& app, int& exitStatus);

// compact SOURCE --output DESTINATION [--password P | --password-file F]: a
// compacted copy of SOURCE written to DESTINATION, which must not exist; the
// source untouched.
void addCompactCommand(CLI::App& app, int& exitStatus);

// run [DIR] [--mask M] [--min-mb N] [--json] [--dry-run] [--jobs N]
// [--password-file F]: search, then compact every file found in place, with
// progress and a summary.
void addRunCommand(CLI::App& app, int& exitStatus);

// recover FILE...: restores databases whose compaction was stopped while it
// wrote over them, from their journals.
void addRecoverCommand(CLI::App& app, int& exitStatus);

// help-man (hidden): the manual page in roff, from these definitions.
// Requires: every other command registered first.
void addManPageCommand(CLI::App& app, int& exitStatus);

}  // namespace morvane::cli

#endif
