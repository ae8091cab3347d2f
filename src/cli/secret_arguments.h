#ifndef MORVANE_CLI_SECRET_ARGUMENTS_H
#define MORVANE_CLI_SECRET_ARGUMENTS_H

// A password given on the command line (--password VALUE, --password=VALUE)
// would stay readable by every user of the machine in the process list
// (/proc/PID/cmdline) for as long as a compaction runs. The program keeps
// its own copy of the arguments and overwrites the value where the kernel
// shows it; only the moment between the start and that overwrite remains,
// which --password-file avoids altogether.

#include <string>
#include <vector>

namespace morvane::cli {

// Requires: main's argc and argv.
// Promises: the arguments after the program's name as they were given; in
// argv, every byte of each --password value overwritten with 'x' (the
// option's name and the number of arguments stay as they were).
std::vector<std::string> TakeArgumentsHidingPasswords(int argc, char** argv);

}  // namespace morvane::cli

#endif
