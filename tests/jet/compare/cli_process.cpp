/*
 * Runs the command-line program in a child process and reports how it ended. runCli points the
 * child's standard streams at /dev/null and two scratch files, waits for it, and reads the files
 * into a CliRun before returning; errLines then splits the kept error text on demand.
 */
#include "cli_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>

#include "fixtures.h"
#include "test_files.h"

namespace morvane::testing {

std::vector<std::string> CliRun::errLines() const {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

CliRun runCli(const std::vector<std::string>& args) {
  // Output goes to files rather than pipes: no reading loop, no deadlock on
  // a full pipe, and the whole output is kept whatever its size.
  ScratchDir scratch;
  auto outPath = scratch.path() / "out", errPath = scratch.path() / "err";
  std::vector<std::string> argvText{MORVANE_CLI};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers look into argvText, which must stay unchanged until execv.
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Status 127 marks a child that failed to become the program; _exit keeps it from running the
    // parent's exit handlers.
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  CliRun run;
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.out = fileContents(outPath);
  run.err = fileContents(errPath);
  return run;
}

}  // namespace morvane::testing
