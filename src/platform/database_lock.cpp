#include "database_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "system_error.h"

namespace morvane::platform {
namespace {

// True when an open file other than `fd` holds a record lock on any byte.
bool RecordLockedElsewhere(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;  // the whole file, and beyond its end
  return fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

std::string WithoutExtension(const std::string& path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

// Throws LockError when the Access lock file `lockPath` shows users.
void CheckAccessLockFile(const std::string& lockPath) {
  int fd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;  // no lock file: nobody has the database open in Access
  bool locked = RecordLockedElsewhere(fd);
  if (!locked && flock(fd, LOCK_EX | LOCK_NB) != 0) locked = errno == EWOULDBLOCK;
  close(fd);
  if (locked) throw LockError("the database is in use: " + lockPath + " is locked");

  std::ifstream file(lockPath, std::ios::binary);
  std::istreambuf_iterator<char> begin(file), end;
  if (std::any_of(begin, end, [](char c) { return c != 0; }))
    throw LockError("the database is in use: " + lockPath + " lists users");
}

}  // namespace

DatabaseLock::DatabaseLock(const std::string& path) {
  std::string base = WithoutExtension(path);
  for (const char* extension : {".ldb", ".laccdb"}) CheckAccessLockFile(base + extension);

  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw LockError("cannot open " + path + ": " + SystemErrorMessage(errno));
  struct flock shared {};
  shared.l_type = F_RDLCK;
  shared.l_whence = SEEK_SET;
  bool inUse = RecordLockedElsewhere(fd_) || fcntl(fd_, F_OFD_SETLK, &shared) != 0 ||
               flock(fd_, LOCK_EX | LOCK_NB) != 0;
  if (inUse) {
    close(fd_);
    throw LockError("the database is in use: another program holds a lock on " + path);
  }
}

DatabaseLock::~DatabaseLock() { close(fd_); }

}  // namespace morvane::platform
