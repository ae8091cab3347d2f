/*
 * Swaps a file's content by building a complete copy beside it and renaming that copy over the
 * resolved path. Checks on the target come first, so a refusal happens before a file is created.
 * Content, owner, mode and extended attributes are then applied through the new file's descriptor,
 * and a flush precedes the rename. Failures up to the rename throw, and unwinding through
 * PendingFile closes the descriptors and unlinks the unfinished copy.
 */
#include "safe_replace.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "system_error.h"

namespace morvane::platform {
namespace {

[[noreturn]] void Fail(const std::string& what, int errnoValue) {
  throw ReplaceError(what + ": " + SystemErrorMessage(errnoValue));
}

// Closes a descriptor and removes the half-made file unless released.
class PendingFile {
 public:
  // Takes ownership of the descriptor. An empty path means there is no file to unlink, only a
  // descriptor to close.
  PendingFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PendingFile() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // The file now lives under another name: keep it.
  void release() { path_.clear(); }

 private:
  int fd_;
  std::string path_;
};

// Copies from the current offset of both descriptors until read returns 0. A write may accept less
// than asked: if 1000 bytes were read and 600 written, the inner loop goes round again for the
// remaining 400.
void CopyContent(int from, int to) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t got = read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail("cannot read the compacted copy", errno);
    if (got == 0) return;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(to, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) Fail("cannot write beside the database", errno);
      done += put;
    }
  }
}

void CopyExtendedAttributes(const std::string& from, int to) {
  ssize_t size = listxattr(from.c_str(), nullptr, 0);
  if (size < 0) {
    if (errno == ENOTSUP) return;  // the file system keeps none
    Fail("cannot list the database's extended attributes", errno);
  }
  std::vector<char> names(static_cast<size_t>(size));
  size = listxattr(from.c_str(), names.data(), names.size());
  if (size < 0) Fail("cannot list the database's extended attributes", errno);
  // The list is a run of null-terminated names, so each step skips the name's length plus its
  // terminator.
  for (const char* name = names.data(); name < names.data() + size; name += strlen(name) + 1) {
    ssize_t length = getxattr(from.c_str(), name, nullptr, 0);
    if (length < 0) Fail(std::string("cannot read extended attribute ") + name, errno);
    std::vector<char> value(static_cast<size_t>(length));
    length = getxattr(from.c_str(), name, value.data(), value.size());
    if (length < 0 || fsetxattr(to, name, value.data(), static_cast<size_t>(length), 0) != 0)
      Fail(std::string("cannot keep extended attribute ") + name, errno);
  }
}

}  // namespace

void ReplaceFileContents(const std::string& replacement, const std::string& target) {
  char resolved[PATH_MAX];
  if (!realpath(target.c_str(), resolved)) Fail("cannot find " + target, errno);
  std::string path = resolved;

  struct stat original {};
  if (stat(path.c_str(), &original) != 0) Fail("cannot examine " + path, errno);
  // Root passes the access check below even on a file without write bits, so the mode is tested
  // separately.
  if ((original.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    throw ReplaceError(path + " is read-only");
  if (access(path.c_str(), W_OK) != 0) Fail("may not write " + path, errno);

  int source = open(replacement.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) Fail("cannot open the compacted copy", errno);
  // The empty path keeps the caller's replacement file from being unlinked.
  PendingFile sourceFile(source, "");

  std::string directory = path.substr(0, path.rfind('/') + 1);
  std::string name = path.substr(path.rfind('/') + 1);
  // For "/srv/a.db" this gives "/srv/.a.db.morvane-XXXXXX"; mkostemp overwrites the X's in place,
  // so pattern then holds the real name.
  std::string pattern = directory + "." + name + ".morvane-XXXXXX";
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) Fail("cannot create a file beside " + path, errno);
  PendingFile fresh(fd, pattern);

  CopyContent(source, fresh.fd());
  // The owner is set before the mode because changing it can clear the set-user-ID and
  // set-group-ID bits.
  if (fchown(fresh.fd(), original.st_uid, original.st_gid) != 0)
    Fail("cannot keep the owner of " + path, errno);
  if (fchmod(fresh.fd(), original.st_mode & 07777) != 0)
    Fail("cannot keep the mode of " + path, errno);
  CopyExtendedAttributes(path, fresh.fd());
  if (fsync(fresh.fd()) != 0) Fail("cannot flush the new database to disk", errno);

  if (rename(fresh.path().c_str(), path.c_str()) != 0) Fail("cannot replace " + path, errno);
  fresh.release();

  // Make the rename itself last across a power cut.
  int dirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The target is already replaced here, so a failure to open or flush the directory is not
  // reported.
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
}

}  // namespace morvane::platform
