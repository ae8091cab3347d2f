#ifndef MORVANE_PLATFORM_DIRECTORY_H
#define MORVANE_PLATFORM_DIRECTORY_H

// Open directories and their entries, for walking a tree quickly: a
// directory is held open by descriptor, its children are opened relative to
// it, and the names it holds are read in one go and sorted, so walking a tree
// needs no path to be resolved again and holds only the directories on the
// current path.

#include <sys/types.h>

#include <string>
#include <vector>

namespace morvane::platform {

// What an entry is, links followed: a link counts as what it leads to, and a
// link that leads nowhere (or in a circle) counts as Other.
enum class EntryKind { RegularFile, Directory, Other };

struct DirectoryEntry {
  std::string name;
  EntryKind kind;
  bool isLink = false;  // a symbolic link, whose target `kind` describes
};

// Which directory this is on its device; equal for two paths that reach the
// same directory, through links or not.
struct DirectoryIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const DirectoryIdentity&) const = default;
};

// One open directory. Move-only: it owns its descriptor.
class Directory {
 public:
  // Opens the directory at `path`, following links.
  // Promises: isOpen() tells whether that worked; errorNumber() holds the
  // errno when it did not.
  explicit Directory(const std::string& path);

  // Opens the directory `name` inside `parent`, following links.
  // Requires: parent.isOpen(). Promises: as the path constructor.
  Directory(const Directory& parent, const std::string& name);

  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();

  bool isOpen() const { return fd_ >= 0; }
  int errorNumber() const { return error_; }

  // The descriptor, for opening entries relative to this directory.
  // Requires: isOpen(). The descriptor stays owned by this object.
  int descriptor() const { return fd_; }

  // Requires: isOpen().
  DirectoryIdentity identity() const { return identity_; }

  // Every entry except "." and "..", in NameOrderLess order. A directory
  // that cannot be read to its end gives the entries read so far.
  // Requires: isOpen(); called once (the entries are read from the
  // descriptor's current position).
  std::vector<DirectoryEntry> readSortedEntries();

 private:
  // Takes `fd` (the result of an open) as this directory's descriptor.
  void adopt(int fd);

  int fd_ = -1;
  int error_ = 0;
  DirectoryIdentity identity_{};
};

// The order of names in a directory: compared character by character with
// the letters a to z taken as A to Z (so "_" sorts after letters, as on
// NTFS), then, for names equal but for case, by their bytes.
bool NameOrderLess(const std::string& a, const std::string& b);

}  // namespace morvane::platform

#endif
