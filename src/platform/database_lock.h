#ifndef MORVANE_PLATFORM_DATABASE_LOCK_H
#define MORVANE_PLATFORM_DATABASE_LOCK_H

#include <stdexcept>
#include <string>

namespace morvane::platform {

class LockError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Keeps other programs from a database file while it is compacted, and
// refuses one that another program has open.
//
// A database is taken to be open elsewhere when another open file holds a
// record lock (fcntl) or a whole-file lock (flock) on it, or when the Access
// lock file beside it (the same name with ".ldb" or ".laccdb") is locked or
// lists users (any byte that is not zero).
class DatabaseLock {
 public:
  // Opens `path` and takes a shared record lock and an exclusive whole-file
  // lock on it, which writers that lock first are refused.
  // Throws LockError, holding nothing, when the database is open elsewhere or
  // cannot be opened for reading.
  explicit DatabaseLock(const std::string& path);
  // Releases both locks.
  ~DatabaseLock();
  DatabaseLock(const DatabaseLock&) = delete;
  DatabaseLock& operator=(const DatabaseLock&) = delete;

 private:
  int fd_;
};

}  // namespace morvane::platform

#endif
