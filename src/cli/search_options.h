#ifndef MORVANE_CLI_SEARCH_OPTIONS_H
#define MORVANE_CLI_SEARCH_OPTIONS_H

// The window's search settings on the command line, shared by the commands
// that search: DIR, --mask and --min-mb, with the window's defaults.

#include <functional>
#include <string>

namespace CLI {
class App;
}

namespace morvane::cli {

struct SearchOptions {
  std::string dir = ".";
  std::string mask = "*.mdb";
  std::string minMegabytes = "20";
};

// Requires: `options` outlives the parse.
// Promises: the positional DIR and the options --mask and --min-mb on
// `command`, read into `options`.
void AddSearchOptions(CLI::App& command, SearchOptions& options);

// Searches options.dir, made absolute (links not resolved, so the paths read
// as the user reaches them), as the window does, giving each found path to
// `appendLine` as soon as it is found.
// Throws core::SearchError as core::SearchDirectory does.
void Search(const SearchOptions& options, const std::function<void(const std::string&)>& appendLine);

// The same search made strict for unattended runs (core::SearchContext::
// passOver): what it passes over goes to `passOver` with the reason, and
// links leading outside options.dir are followed only when
// `followLinksOutside`.
void StrictSearch(const SearchOptions& options, bool followLinksOutside,
                  const std::function<void(const std::string&)>& appendLine,
                  const std::function<void(const std::string& path, const std::string& reason)>& passOver);

// Promises: options.dir's full path with every link resolved (as given
// when it cannot be resolved).
std::string RealFolder(const SearchOptions& options);

}  // namespace morvane::cli

#endif
