#ifndef MORVANE_TESTS_SUPPORT_CLI_PROCESS_H
#define MORVANE_TESTS_SUPPORT_CLI_PROCESS_H

// Runs morvane-cli as a user would, in its own process, so that a crash, an
// abort or stray output is seen for what it is.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"

namespace morvane::testing {

struct CliRun {
  int exitStatus = -1;  // -1 when the process did not exit normally
  int signal = 0;       // the signal that ended it, 0 when it exited
  std::string out;      // standard output
  std::string err;      // standard error

  // The lines of standard error, without their line ends.
  std::vector<std::string> errLines() const;
};

// Another user the program runs as: its user and group ids, no other groups.
// Only root can run a program as another user.
struct CliUser {
  uid_t uid;
  gid_t gid;
};

// Where and how the program runs: its working directory (the test's own when
// empty), variables set in its environment on top of the test's, a limit
// on its open files (none when 0), and the user it runs as (the test's own
// when not set).
struct CliSetting {
  std::filesystem::path workDir;
  std::map<std::string, std::string> environment;
  unsigned openFileLimit = 0;
  std::optional<CliUser> user = std::nullopt;
};

// morvane-cli running in the background, its standard input empty and its
// output going to files. The destructor kills and reaps a process still
// running.
class CliProcess {
 public:
  // Requires: nothing. Promises: the program (the path of morvane-cli as
  // built) started with `args`, or std::runtime_error when it cannot start.
  CliProcess(const std::vector<std::string>& args, const CliSetting& setting = {});
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // Promises: standard output as far as it is written now.
  std::string outputSoFar() const;
  // Promises: the process's id (its entry under /proc while it runs).
  pid_t pid() const { return pid_; }
  // Requires: the process was not waited for. Promises: `signal` sent to it.
  void send(int signal) const;
  // Promises: the finished run, after the process ended of itself.
  CliRun wait();
  // Promises: the finished run when the process ended of itself within
  // `milliseconds`; nothing when it still runs (it is left running).
  std::optional<CliRun> waitUpTo(int milliseconds);

 private:
  // Promises: the run of the process that ended with `status`.
  CliRun ended(int status);

  ScratchDir scratch_;
  pid_t pid_ = -1;
};

// Requires: nothing. Promises: the finished run of morvane-cli with `args`.
CliRun runCli(const std::vector<std::string>& args, const CliSetting& setting = {});

// `text` quoted as one word of a shell command line.
std::string shellWord(const std::string& text);

// Whether onTerminal can run: script(1) is installed.
bool haveTerminals();

// Runs the shell command line `command` with a pseudo-terminal (script(1))
// as its standard input, output and error, but where it redirects them.
// Promises: what the terminal showed.
std::string onTerminal(const std::string& command);

}  // namespace morvane::testing

#endif
