#ifndef MORVANE_CORE_SEARCH_H
#define MORVANE_CORE_SEARCH_H

// The recursive file search: every file under a directory whose name fits a
// mask and whose size in megabytes is at least a threshold, one found path
// per file. The window calls it from its search button; morvane-cli search
// calls the same code.
//
// Order: the matching files of a directory first, then each subdirectory's
// subtree, depth first; within a directory, names in the order a
// case-insensitive file system keeps them (platform::NameOrderLess), so the
// list reads the same on every file system.
//
// What is taken: regular files, links to regular files included, hidden ones
// (names starting with ".") too. What is entered: every directory that is not
// hidden, links to directories included, except a link back to a directory
// already on the current path, so that every search ends. A directory that
// cannot be opened or read yields no entries and is not an error.
// SearchContext::passOver asks for a stricter walk, for unattended runs.

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/file_size.h"

namespace morvane::core {

// An error that stops a search; what() is the text the window shows.
class SearchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SearchContext {
  // The mask, used as typed (platform/wildcard.h gives its rules).
  std::string fileMask;
  // The user's decimal separator, for the threshold and the size texts.
  char decimalSeparator = '.';
  // The threshold text in megabytes, read anew for every matching file and
  // never when no file matches.
  std::function<std::string()> readThreshold;
  // Takes one found path per file, as soon as it is found.
  std::function<void(const std::string&)> appendLine;
  // How a file's size is learnt; tests swap it to provoke an open failure.
  std::function<platform::FileSizeResult(const platform::Directory&, const char* name)> readFileSize =
      platform::ReadFileSize;
  // When set, the walk is the one for unattended runs over folders others
  // can write to, and takes what it passes over here, with the reason, one
  // path each, instead of stopping: a matching file that cannot be opened
  // (the search goes on; unless the process ran out of descriptors or
  // memory, which still stops it), and a link that leads outside the searched
  // directory (not followed, unless followLinksOutside). Each directory is
  // then walked once, however many links lead to it.
  std::function<void(const std::string& path, const std::string& reason)> passOver;
  // With passOver: links that lead outside the searched directory are
  // followed too.
  bool followLinksOutside = false;
};

// Searches `dir` and everything below it, giving each found path to
// ctx.appendLine: AddBackslash(dir) (and the subdirectory names below it)
// followed by the file's name, through ListedPathCase.
// Requires: ctx.readThreshold and ctx.appendLine set.
// Throws SearchError, after the paths found so far were given:
//   - Cannot open file "<path>". <system message>   for a matching file that
//     cannot be opened (the path made absolute);
//   - '<threshold text>' is not a valid floating point value   when the
//     threshold is not a number (core/number_format.h) at a matching file.
void SearchDirectory(const std::string& dir, const SearchContext& ctx);

// Promises: `path` with "/" appended, unless it already ends in "/".
std::string AddBackslash(std::string path);

// Promises: true exactly for "." and "..".
bool IsDotOrDotDot(std::string_view name);

// Requires: both full paths with links resolved, `folder` without a
// trailing "/" (except the root itself).
// Promises: true when `path` lies below `folder`.
bool IsInsideFolder(const std::string& path, const std::string& folder);

// A found path as the list shows it. A case-insensitive file system would
// fold it to lower case, as the list has always shown paths there; Linux
// names are case-sensitive, where a folded path would name another file or
// none, so here the path keeps its case. The one place that decides this.
std::string ListedPathCase(std::string path);

}  // namespace morvane::core

#endif
