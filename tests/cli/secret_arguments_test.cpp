// A password given on morvane-cli's command line does not stay in the
// process list, where every user of the machine can read it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.h"
#include "fixtures.h"

namespace {

using morvane::testing::CliProcess;
using morvane::testing::ScratchDir;

// Promises: the command line /proc shows for `pid`, its arguments joined by
// spaces.
std::string shownCommandLine(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

// The command waits on a list no one writes (a FIFO), long past its start.
TEST(SecretArguments, APasswordLeavesTheProcessListOnceTheProgramRuns) {
  const std::string secret = "Qx7-s3cret";
  const std::string hidden(secret.size(), 'x');
  ScratchDir scratch;
  const std::string list = (scratch.path() / "list").string();
  ASSERT_EQ(mkfifo(list.c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    std::string shown;
  };
  const Case cases[] = {
      {{"compact", "--password", secret, "--list", list}, "compact --password " + hidden + " --list "},
      {{"compact", "--password=" + secret, "--list", list}, "compact --password=" + hidden + " --list "},
      // A name after -- is never an option's value.
      {{"compact", "--list", list, "--", "--password", "kept"}, "-- --password kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    CliProcess running(c.args);
    std::string shown;
    for (int tries = 0; tries < 200 && shown.find(c.shown) == std::string::npos; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      shown = shownCommandLine(running.pid());
    }
    EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
    EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
  }
}

}  // namespace
