/*
 * Forks and executes the command line program with its output sent to scratch files, then turns
 * its wait status and those files into a CliRun. pid_ is the state the methods share: it is
 * positive while the child is not yet reaped and -1 once ended() has run, which tells the
 * destructor that nothing is left to kill. So a run is collected once, and signals are sent before
 * that. The functions at the end quote a command and run it on a pseudo-terminal.
 */
#include "cli_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "test_files.h"

namespace morvane::testing {

std::vector<std::string> CliRun::errLines() const {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

CliProcess::CliProcess(const std::vector<std::string>& args, const CliSetting& setting) {
  // Output goes to files rather than pipes: no reading loop, no deadlock on
  // a full pipe, and the whole output is kept whatever its size.
  const std::filesystem::path outPath = scratch_.path() / "out", errPath = scratch_.path() / "err";
  std::vector<std::string> argvText{MORVANE_CLI};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into argvText, so it must be complete by now and stay unchanged until
  // execv.
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit skips the exit handlers and stdio buffers copied from the test process. A failed setup
    // step shows up to the caller as exit status 127.
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    if (!setting.workDir.empty() && chdir(setting.workDir.c_str()) != 0) _exit(127);
    for (const auto& [name, value] : setting.environment) setenv(name.c_str(), value.c_str(), 1);
    if (setting.openFileLimit != 0) {
      const rlimit limit{setting.openFileLimit, setting.openFileLimit};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
    }
    // The groups change first, since the process may no longer change them once it has given up
    // root's user id.
    if (setting.user &&
        (setgroups(0, nullptr) != 0 || setresgid(setting.user->gid, setting.user->gid, setting.user->gid) != 0 ||
         setresuid(setting.user->uid, setting.user->uid, setting.user->uid) != 0))
      _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
}

CliProcess::~CliProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::string CliProcess::outputSoFar() const { return fileContents(scratch_.path() / "out"); }

void CliProcess::send(int signal) const { kill(pid_, signal); }

CliRun CliProcess::wait() {
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  return ended(status);
}

std::optional<CliRun> CliProcess::waitUpTo(int milliseconds) {
  // Polls every 10 ms and checks before testing the limit, so 0 still polls once, and 25 polls at
  // 0, 10, 20 and 30 before giving up.
  for (int waited = 0;; waited += 10) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) return ended(status);
    if (waited >= milliseconds) return std::nullopt;
    usleep(10'000);
  }
}

CliRun CliProcess::ended(int status) {
  // The child is reaped and its id may be reused, so the destructor must not signal it.
  pid_ = -1;
  CliRun run;
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.out = fileContents(scratch_.path() / "out");
  run.err = fileContents(scratch_.path() / "err");
  return run;
}

CliRun runCli(const std::vector<std::string>& args, const CliSetting& setting) {
  return CliProcess(args, setting).wait();
}

std::string shellWord(const std::string& text) {
  std::string out = "'";
  // A single quote cannot stand inside single quotes, so each one closes the word, adds an escaped
  // quote and reopens it: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool haveTerminals() { return std::system("command -v script >/dev/null 2>&1") == 0; }

std::string onTerminal(const std::string& command) {
  // popen's shell removes the quoting, so script gets the whole command as one argument.
  std::FILE* pipe = popen(("script -qec " + shellWord(command) + " /dev/null").c_str(), "r");
  if (!pipe) return {};
  std::string shown;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) shown.append(buffer, got);
  pclose(pipe);
  return shown;
}

}  // namespace morvane::testing
