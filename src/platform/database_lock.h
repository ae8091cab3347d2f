#ifndef MORVANE_PLATFORM_DATABASE_LOCK_H
#define MORVANE_PLATFORM_DATABASE_LOCK_H

#include <sys/types.h>

#include <stdexcept>
#include <string>

namespace morvane::platform {

class LockError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Keeps other programs from a database file while it is read or compacted,
// refuses one that another program has open, and holds it open: whatever
// happens to its name meanwhile (renamed, replaced, a link re-pointed), the
// descriptor stays on the file that was locked, and everything done to the
// database goes through it.
//
// A database is taken to be open elsewhere when another open file holds a
// record lock (fcntl) or a whole-file lock (flock) on it, or when an Access
// lock file (the same name with ".ldb" or ".laccdb") is locked or lists users
// (any byte that is not zero). Lock files are looked for beside the file the
// name leads to and beside the name itself, when that is a link elsewhere.
// Nothing here waits on another program: files are opened without blocking,
// a lock file must be a regular file, and no more of it is read than Access
// can write (255 users of 64 bytes).
class DatabaseLock {
 public:
  enum class Access { kRead, kReadWrite };

  // Opens `path` for `access` and takes a shared record lock and an
  // exclusive whole-file lock on it, which writers that lock first are
  // refused.
  // Throws LockError, holding nothing, when the database is open elsewhere,
  // is not a regular file, its lock file cannot be judged, or it cannot be
  // opened for `access`.
  DatabaseLock(const std::string& path, Access access = Access::kRead);
  // Releases both locks and closes the file.
  ~DatabaseLock();
  DatabaseLock(const DatabaseLock&) = delete;
  DatabaseLock& operator=(const DatabaseLock&) = delete;

  // The open database: read and written through this, never through its
  // name again. Owned by this object.
  int descriptor() const { return fd_; }

  // A path that opens exactly the locked file, whatever its name now is
  // ("/proc/self/fd/N"), for code that takes a path.
  std::string descriptorPath() const;

  // The file's full path with every link resolved, as it was when locked.
  const std::string& realPath() const { return realPath_; }

  // Promises: true when `path` (links followed) still names the locked file.
  bool isStillNamedBy(const std::string& path) const;

 private:
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::string realPath_;
};

}  // namespace morvane::platform

#endif
