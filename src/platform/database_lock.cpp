#include "database_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "file_descriptor.h"
#include "system_error.h"

namespace morvane::platform {
namespace {

// The most an Access lock file holds: 255 users of 64 bytes each.
constexpr std::size_t kLockFileLimit = 255 * 64;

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


// Throws LockError when the Access lock file `lockPath` shows users, or is
// something other than a lock file (a pipe, a device), which cannot tell.
void CheckAccessLockFile(const std::string& lockPath) {
  FileDescriptor file(open(lockPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.fd() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return;  // nobody has the database open in Access
    throw LockError("cannot tell whether the database is in use: cannot open " + lockPath + ": " +
                    SystemErrorMessage(errno));
  }
  struct stat info {};
  if (fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode))
    throw LockError("cannot tell whether the database is in use: " + lockPath + " is not a regular file");
  bool locked = RecordLockedElsewhere(file.fd());
  if (!locked && flock(file.fd(), LOCK_EX | LOCK_NB) != 0) locked = errno == EWOULDBLOCK;
  if (locked) throw LockError("the database is in use: " + lockPath + " is locked");

  std::vector<char> content(kLockFileLimit);
  std::size_t got = 0;
  while (got < content.size()) {
    ssize_t n = read(file.fd(), content.data() + got, content.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (std::any_of(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(got), [](char c) { return c != 0; }))
    throw LockError("the database is in use: " + lockPath + " lists users");
}

// The lock files' names without their extension: beside the file the path
// leads to, and beside the path itself when that differs.
std::vector<std::string> LockFileBases(const std::string& path, const std::string& realPath) {
  std::vector<std::string> bases{WithoutExtension(realPath)};
  if (WithoutExtension(path) != bases.front()) bases.push_back(WithoutExtension(path));
  return bases;
}

}  // namespace

DatabaseLock::DatabaseLock(const std::string& path, Access access) {
  const int mode = access == Access::kReadWrite ? O_RDWR : O_RDONLY;
  fd_ = open(path.c_str(), mode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) throw LockError("cannot open " + path + ": " + SystemErrorMessage(errno));
  FileDescriptor guard(fd_);  // closes the file when this constructor throws
  struct stat info {};
  if (fstat(fd_, &info) != 0) throw LockError("cannot examine " + path + ": " + SystemErrorMessage(errno));
  if (!S_ISREG(info.st_mode)) throw LockError(path + " is not a regular file");
  device_ = info.st_dev;
  inode_ = info.st_ino;
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);

  char resolved[PATH_MAX];
  const ssize_t length = readlink(descriptorPath().c_str(), resolved, sizeof resolved - 1);
  if (length <= 0) throw LockError("cannot find where " + path + " lies: " + SystemErrorMessage(errno));
  realPath_.assign(resolved, static_cast<std::size_t>(length));

  for (const std::string& base : LockFileBases(path, realPath_))
    for (const char* extension : {".ldb", ".laccdb"}) CheckAccessLockFile(base + extension);

  struct flock shared {};
  shared.l_type = F_RDLCK;
  shared.l_whence = SEEK_SET;
  if (RecordLockedElsewhere(fd_) || fcntl(fd_, F_OFD_SETLK, &shared) != 0 || flock(fd_, LOCK_EX | LOCK_NB) != 0)
    throw LockError("the database is in use: another program holds a lock on " + path);
  guard.release();
}

DatabaseLock::~DatabaseLock() { close(fd_); }

std::string DatabaseLock::descriptorPath() const { return "/proc/self/fd/" + std::to_string(fd_); }

bool DatabaseLock::isStillNamedBy(const std::string& path) const {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_;
}

}  // namespace morvane::platform
