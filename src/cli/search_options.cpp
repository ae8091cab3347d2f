/*
 * Turns the directory, mask and size texts into one core::SearchDirectory call. Search and
 * StrictSearch both build their context through ContextOf, and StrictSearch then adds its two
 * settings. The size stays text here and travels with the user's decimal separator.
 */
#include "search_options.h"

#include <filesystem>

#include <CLI/CLI.hpp>

#include "core/search.h"
#include "platform/locale.h"

namespace morvane::cli {
namespace {

std::string FullPath(const std::string& dir) {
  const std::filesystem::path absolute = std::filesystem::absolute(dir).lexically_normal();
  // The loop stops at one character, so "/" stays "/" while "/srv/data/" becomes "/srv/data".
  std::string text = absolute.string();
  // lexically_normal keeps a trailing separator ("/srv/." gives "/srv/");
  // the search adds its own.
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

core::SearchContext ContextOf(const SearchOptions& options, const std::function<void(const std::string&)>& appendLine) {
  core::SearchContext ctx;
  ctx.fileMask = options.mask;
  ctx.decimalSeparator = platform::UserDecimalSeparator();
  // Captured by reference: `options` must outlive every use of the context.
  ctx.readThreshold = [&options] { return options.minMegabytes; };
  ctx.appendLine = appendLine;
  return ctx;
}

}  // namespace

// An option that is not given leaves its field untouched, so the defaults are SearchOptions'
// initial values.
void AddSearchOptions(CLI::App& command, SearchOptions& options) {
  command.add_option("dir", options.dir, "Directory to search (default: the current directory)");
  command.add_option("--mask", options.mask,
                     "File-name mask: * any run, ? one character, case ignored (default: *.mdb)");
  command.add_option("--min-mb", options.minMegabytes,
                     "Minimum size in megabytes, with the locale's decimal separator (default: 20)");
}

void Search(const SearchOptions& options, const std::function<void(const std::string&)>& appendLine) {
  core::SearchDirectory(FullPath(options.dir), ContextOf(options, appendLine));
}

void StrictSearch(const SearchOptions& options, bool followLinksOutside,
                  const std::function<void(const std::string&)>& appendLine,
                  const std::function<void(const std::string& path, const std::string& reason)>& passOver) {
  core::SearchContext ctx = ContextOf(options, appendLine);
  ctx.passOver = passOver;
  ctx.followLinksOutside = followLinksOutside;
  core::SearchDirectory(FullPath(options.dir), ctx);
}

std::string RealFolder(const SearchOptions& options) {
  std::error_code ignored;
  // With an error code, canonical reports failure by returning an empty path instead of throwing,
  // for example when the folder does not exist; the empty path selects the unresolved one below.
  const std::filesystem::path real = std::filesystem::canonical(FullPath(options.dir), ignored);
  return real.empty() ? FullPath(options.dir) : real.string();
}

}  // namespace morvane::cli
