#ifndef MORVANE_TESTS_JET_COMPARE_CLI_PROCESS_H
#define MORVANE_TESTS_JET_COMPARE_CLI_PROCESS_H

// Runs morvane-cli as a user would, in its own process, so that a crash, an
// abort or stray output is seen for what it is.

#include <string>
#include <vector>

namespace morvane::testing {

struct CliRun {
  int exitStatus = -1;  // -1 when the process did not exit normally
  int signal = 0;       // the signal that ended it, 0 when it exited
  std::string out;      // standard output
  std::string err;      // standard error

  // The lines of standard error, without their line ends.
  std::vector<std::string> errLines() const;
};

// Requires: nothing. Promises: the finished run of morvane-cli with `args`
// (the path of the program under test, as built), its standard input empty.
CliRun runCli(const std::vector<std::string>& args);

}  // namespace morvane::testing

#endif
