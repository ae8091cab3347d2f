#include "core/search.h"

#include <filesystem>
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

// One walk: the mask prepared once, and the directories on the current path,
// to keep links from leading the walk round in a circle.
class Walk {
 public:
  explicit Walk(const SearchContext& ctx) : ctx_(ctx), mask_(ctx.fileMask) {}
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // Requires: `directory` is open and not on the current path.
  void searchDirectory(Directory& directory, const std::string& dirPath) {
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
      const FileSizeResult size = ctx_.readFileSize(directory, entry.name.c_str());
      if (size.status == FileSizeResult::Status::NotRegularFile) continue;
      if (size.status == FileSizeResult::Status::OpenFailed)
        throw SearchError("Cannot open file \"" + AbsolutePath(path) + "\". " +
                          platform::SystemErrorMessage(size.error));
      if (meetsThreshold(size.bytes)) ctx_.appendLine(path);
    }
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
      Directory child(directory, entry.name);
      if (child.isOpen() && !isOnPath(child.identity())) searchDirectory(child, dir + entry.name);
    }
  }

  bool isOnPath(const DirectoryIdentity& identity) const {
    for (const DirectoryIdentity& ancestor : onPath_)
      if (ancestor == identity) return true;
    return false;
  }

  const SearchContext& ctx_;
  const platform::WildcardPattern mask_;
  std::vector<DirectoryIdentity> onPath_;
};

}  // namespace

void SearchDirectory(const std::string& dir, const SearchContext& ctx) {
  Directory root(dir);
  if (!root.isOpen()) return;
  Walk(ctx).searchDirectory(root, dir);
}

std::string AddBackslash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

bool IsDotOrDotDot(std::string_view name) { return name == "." || name == ".."; }

std::string ListedPathCase(std::string path) {
  // Linux names are case-sensitive: the path stays as the file system gave it.
  return path;
}

}  // namespace morvane::core
