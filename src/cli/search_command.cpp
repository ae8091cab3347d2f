// morvane-cli search [DIR] [--mask M] [--min-mb N]: the window's search
// without the window. Prints every found path on its own line, as found; an
// error goes to standard error after the lines found before it.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "core/search.h"
#include "platform/locale.h"

namespace morvane::cli {
namespace {

struct SearchOptions {
  std::string dir = ".";
  std::string mask = "*.mdb";
  std::string minMegabytes = "20";
};

// The found list holds full paths, so a relative DIR is made absolute (links
// are not resolved: the paths read as the user reaches them).
std::string FullPath(const std::string& dir) {
  const std::filesystem::path absolute = std::filesystem::absolute(dir).lexically_normal();
  std::string text = absolute.string();
  // lexically_normal keeps a trailing separator ("/srv/." gives "/srv/");
  // the search adds its own.
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

int RunSearch(const SearchOptions& options) {
  core::SearchContext ctx;
  ctx.fileMask = options.mask;
  ctx.decimalSeparator = platform::UserDecimalSeparator();
  ctx.readThreshold = [&] { return options.minMegabytes; };
  ctx.appendLine = [](const std::string& path) {
    std::fwrite(path.data(), 1, path.size(), stdout);
    std::fputc('\n', stdout);
  };
  try {
    core::SearchDirectory(FullPath(options.dir), ctx);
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
  command->add_option("dir", options->dir, "Directory to search (default: the current directory)");
  command->add_option("--mask", options->mask,
                      "File-name mask: * any run, ? one character, case ignored (default: *.mdb)");
  command->add_option("--min-mb", options->minMegabytes,
                      "Minimum size in megabytes, with the locale's decimal separator (default: 20)");
  command->callback([options, &exitStatus] { exitStatus = RunSearch(*options); });
}

}  // namespace morvane::cli
