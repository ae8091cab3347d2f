/*
 * Copies an open file into a newly created one under the first free name, then carries over its
 * extended attributes, ownership and mode and flushes it. The helpers report failure by throwing
 * KeepCopyError through Fail, and KeepCopyOf relies on that to remove a partial copy.
 */
#include "kept_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "file_descriptor.h"
#include "system_error.h"

namespace morvane::platform {
namespace {

[[noreturn]] void Fail(const std::string& what, int errnoValue) {
  throw KeepCopyError(what + ": " + SystemErrorMessage(errnoValue));
}

void MakeFoldersTo(const std::string& path) {
  // The search starts at 1 to pass over a leading slash. For "/a/b/c.mdb" it makes "/a" and then
  // "/a/b"; the last component is left for the file itself.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) Fail("cannot make the folder " + folder, errno);
  }
}

void CopyContent(int from, int to, const std::string& toPath) {
  std::vector<char> buffer(1 << 20);
  for (off_t offset = 0;;) {
    // Reading at an explicit offset leaves the position of the database's descriptor alone, and
    // reads from the start wherever that position is.
    const ssize_t got = pread(from, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail("cannot read the database to keep its original", errno);
    if (got == 0) return;
    // write may take fewer bytes than offered, so the rest of the block is offered again.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) Fail("cannot write " + toPath, errno);
      done += put;
    }
    offset += got;
  }
}

void CopyExtendedAttributes(int from, int to, const std::string& toPath) {
  // A size of 0 asks only how much room the list needs; the second call fills it. The same pair of
  // calls fetches each value below.
  ssize_t size = flistxattr(from, nullptr, 0);
  if (size < 0) {
    if (errno == ENOTSUP) return;  // the file system keeps none
    Fail("cannot list the database's extended attributes", errno);
  }
  std::vector<char> names(static_cast<std::size_t>(size));
  size = flistxattr(from, names.data(), names.size());
  if (size < 0) Fail("cannot list the database's extended attributes", errno);
  // The list is a run of names, each ended by a zero byte, so the next one starts one past the
  // length of the current one.
  for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
    ssize_t length = fgetxattr(from, name, nullptr, 0);
    if (length < 0) Fail(std::string("cannot read extended attribute ") + name, errno);
    std::vector<char> value(static_cast<std::size_t>(length));
    length = fgetxattr(from, name, value.data(), value.size());
    // Another user's security attributes may not be ours to set: the copy
    // then goes without them rather than not at all.
    if (length < 0 || (fsetxattr(to, name, value.data(), static_cast<std::size_t>(length), 0) != 0 &&
                       errno != EPERM && errno != ENOTSUP))
      Fail(std::string("cannot keep extended attribute ") + name + " on " + toPath, errno);
  }
}

// Gives the copy the original's owner and group, else the group alone; a
// copy that cannot have the original's group is kept from everyone else.
void GiveOwnership(int to, const struct stat& original, const std::string& toPath) {
  mode_t mode = original.st_mode & 07777;
  // An id of -1 leaves the owner as it is, so the second call tries the group alone.
  if (fchown(to, original.st_uid, original.st_gid) != 0 && fchown(to, static_cast<uid_t>(-1), original.st_gid) != 0)
    mode = 0600;
  // The mode is set after the ownership because changing the owner can clear the set-user-ID and
  // set-group-ID bits.
  if (fchmod(to, mode) != 0) Fail("cannot set the mode of " + toPath, errno);
}

}  // namespace

std::string KeepCopyOf(int fd, const std::string& wantedPath) {
  struct stat original {};
  if (fstat(fd, &original) != 0) Fail("cannot examine the database", errno);
  MakeFoldersTo(wantedPath);
  std::string path = wantedPath;
  int created = -1;
  for (int number = 2; created < 0; ++number) {
    // O_EXCL makes the test for an existing name and the creation one step, so two processes
    // cannot take the same name. The mode stays 0600 until GiveOwnership, so nobody else can open
    // the copy while it is being filled.
    created = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (created < 0 && errno != EEXIST) Fail("cannot create " + path, errno);
    // With "x.mdb" and "x.mdb-2" taken, the third attempt creates "x.mdb-3"; the number is always
    // added to the wanted name, not to the last one tried.
    if (created < 0) path = wantedPath + "-" + std::to_string(number);
  }
  FileDescriptor copy(created);
  try {
    CopyContent(fd, copy.fd(), path);
    CopyExtendedAttributes(fd, copy.fd(), path);
    GiveOwnership(copy.fd(), original, path);
    if (fsync(copy.fd()) != 0) Fail("cannot flush " + path + " to disk", errno);
  } catch (const KeepCopyError&) {
    unlink(path.c_str());
    throw;
  }
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  FileDescriptor folderFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Flushing the folder makes the new name last. A failure here is ignored, since the content is
  // already on disk.
  if (folderFd.fd() >= 0) fsync(folderFd.fd());
  return path;
}

std::string LocalTimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &local);
  return text;
}

}  // namespace morvane::platform
