// morvane-cli search [DIR] [--mask M] [--min-mb N]: the window's search
// without the window. Prints every found path on its own line, as found; an
// error goes to standard error after the lines found before it.

#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "core/search.h"
#include "search_options.h"

namespace morvane::cli {
namespace {

int RunSearch(const SearchOptions& options) {
  try {
    Search(options, [](const std::string& path) {
      std::fwrite(path.data(), 1, path.size(), stdout);
      std::fputc('\n', stdout);
    });
  } catch (const core::SearchError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

void addSearchCommand(CLI::App& app, int& exitStatus) {
  auto options = std::make_shared<SearchOptions>();
  CLI::App* command = app.add_subcommand(
      "search", "List every file under DIR whose name fits the mask and whose size is at least the threshold.");
  AddSearchOptions(*command, *options);
  command->callback([options, &exitStatus] { exitStatus = RunSearch(*options); });
}

}  // namespace morvane::cli
