#include "core/search.h"

#include <limits.h>
#include <stdlib.h>

#include <cerrno>

#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "core/number_format.h"
#include "platform/system_error.h"
#include "platform/wildcard.h"

namespace morvane::core {
namespace {

using platform::Directory;
using platform::DirectoryEntry;
using platform::DirectoryIdentity;
using platform::EntryKind;
using platform::FileSizeResult;

constexpr long double kBytesPerKilobyte = 1024;

bool IsHidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

std::string AbsolutePath(const std::string& path) {
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  return absolute.empty() ? path : absolute.lexically_normal().string();
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// One walk: the mask prepared once, and the directories on the current path,
// to keep links from leading the walk round in a circle.
class Walk {
 public:
  Walk(const SearchContext& ctx, const std::string& root)
      : ctx_(ctx), mask_(ctx.fileMask), realRoot_(ctx.passOver ? RealPath(root) : std::string()) {}
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // Requires: `directory` is open and not on the current path.
  void searchDirectory(Directory& directory, const std::string& dirPath) {
    if (ctx_.passOver) walked_.insert({directory.identity().device, directory.identity().inode});
    const std::string dir = AddBackslash(dirPath);
    std::vector<DirectoryEntry> entries = directory.readSortedEntries();
    filesPass(directory, dir, entries);
    std::erase_if(entries, [](const DirectoryEntry& e) {
      return IsHidden(e.name) || e.kind != EntryKind::Directory || IsDotOrDotDot(e.name);
    });
    onPath_.push_back(directory.identity());
    subdirectoriesPass(directory, dir, entries);
    onPath_.pop_back();
  }

 private:
  void filesPass(const Directory& directory, const std::string& dir, const std::vector<DirectoryEntry>& entries) {
    for (const DirectoryEntry& entry : entries) {
      if (entry.kind != EntryKind::RegularFile || !mask_.matches(entry.name)) continue;
      const std::string path = ListedPathCase(dir + entry.name);
      if (leadsOutside(entry, path)) continue;
      const FileSizeResult size = ctx_.readFileSize(directory, entry.name.c_str());
      if (size.status == FileSizeResult::Status::NotRegularFile) continue;
      if (size.status == FileSizeResult::Status::OpenFailed) {
        const std::string message = platform::SystemErrorMessage(size.error);
        // Out of descriptors or memory, the search could not open the next
        // file either: that stops even the strict walk.
        const bool fileAtFault = size.error != EMFILE && size.error != ENFILE && size.error != ENOMEM;
        if (!ctx_.passOver || !fileAtFault)
          throw SearchError("Cannot open file \"" + AbsolutePath(path) + "\". " + message);
        ctx_.passOver(path, "cannot open it: " + message);
        continue;
      }
      if (meetsThreshold(size.bytes)) ctx_.appendLine(path);
    }
  }

  // Promises: true, and the entry handed to passOver, for a link the strict
  // walk does not follow.
  bool leadsOutside(const DirectoryEntry& entry, const std::string& path) const {
    if (!ctx_.passOver || !entry.isLink || ctx_.followLinksOutside) return false;
    const std::string target = RealPath(path);
    if (!target.empty() && IsInsideFolder(target, realRoot_)) return false;
    ctx_.passOver(path, "a link that leads outside the searched folder" +
                            (target.empty() ? std::string() : " (to " + target + ")") + ": not followed");
    return true;
  }

  // The size goes through its text and back, so the comparison sees it
  // rounded to 15 significant digits, as the list always has.
  bool meetsThreshold(std::uint64_t bytes) const {
    const long double megabytes = static_cast<long double>(bytes) / kBytesPerKilobyte / kBytesPerKilobyte;
    const std::string sizeText = FormatFloat(megabytes, ctx_.decimalSeparator);
    const std::string thresholdText = ctx_.readThreshold();
    const std::optional<long double> threshold = TextToFloat(thresholdText, ctx_.decimalSeparator);
    if (!threshold) throw SearchError("'" + thresholdText + "' is not a valid floating point value");
    return *TextToFloat(sizeText, ctx_.decimalSeparator) >= *threshold;
  }

  void subdirectoriesPass(const Directory& directory, const std::string& dir,
                          const std::vector<DirectoryEntry>& subdirectories) {
    for (const DirectoryEntry& entry : subdirectories) {
      if (leadsOutside(entry, dir + entry.name)) continue;
      Directory child(directory, entry.name);
      if (!child.isOpen() || isOnPath(child.identity())) continue;
      // The strict walk enters a directory once: two links to one directory
      // at each level would otherwise double the walk at every level.
      if (ctx_.passOver && !walked_.insert({child.identity().device, child.identity().inode}).second) continue;
      searchDirectory(child, dir + entry.name);
    }
  }

  bool isOnPath(const DirectoryIdentity& identity) const {
    for (const DirectoryIdentity& ancestor : onPath_)
      if (ancestor == identity) return true;
    return false;
  }

  const SearchContext& ctx_;
  const platform::WildcardPattern mask_;
  const std::string realRoot_;  // the searched directory, links resolved (strict walk only)
  std::vector<DirectoryIdentity> onPath_;
  std::set<std::pair<dev_t, ino_t>> walked_;  // the directories entered (strict walk only)
};

}  // namespace

void SearchDirectory(const std::string& dir, const SearchContext& ctx) {
  Directory root(dir);
  if (!root.isOpen()) return;
  Walk walk(ctx, dir);
  walk.searchDirectory(root, dir);
}

std::string AddBackslash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

bool IsDotOrDotDot(std::string_view name) { return name == "." || name == ".."; }

bool IsInsideFolder(const std::string& path, const std::string& folder) {
  if (folder == "/") return path.size() > 1 && path.front() == '/';
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

std::string ListedPathCase(std::string path) {
  // Linux names are case-sensitive: the path stays as the file system gave it.
  return path;
}

}  // namespace morvane::core
