/*
 * Holds directories open by descriptor and lists their entries with links resolved and names in a
 * fixed order. Both opening constructors end in adopt, which records either the descriptor and
 * identity or the errno. readSortedEntries takes raw records from the kernel, has EntryOf classify
 * each one relative to the open descriptor, and sorts the result with NameOrderLess.
 */
#include "platform/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace morvane::platform {
namespace {

constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

EntryKind KindFromMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::RegularFile;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  return EntryKind::Other;
}

// The entry as the directory reports its type; only links and file systems
// that do not report types cost a stat.
DirectoryEntry EntryOf(int dirFd, const char* name, unsigned char type) {
  switch (type) {
    case DT_REG: return {name, EntryKind::RegularFile};
    case DT_DIR: return {name, EntryKind::Directory};
    case DT_LNK:
    case DT_UNKNOWN: {
      struct stat st;
      bool isLink = type == DT_LNK;
      // DT_UNKNOWN leaves open whether the entry is a link, so it is first examined without
      // following it; DT_LNK has already answered that.
      if (!isLink && fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) isLink = S_ISLNK(st.st_mode);
      // This stat follows links. When it fails, as for a link that leads nowhere, the entry is
      // still listed, as Other.
      if (fstatat(dirFd, name, &st, 0) != 0) return {name, EntryKind::Other, isLink};
      return {name, KindFromMode(st.st_mode), isLink};
    }
    default: return {name, EntryKind::Other};
  }
}

unsigned char UpperAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

}  // namespace

Directory::Directory(const std::string& path) { adopt(open(path.c_str(), kOpenFlags)); }

Directory::Directory(const Directory& parent, const std::string& name) {
  adopt(openat(parent.fd_, name.c_str(), kOpenFlags));
}

void Directory::adopt(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    // errno is saved before close, which may change it.
    error_ = errno;
    if (fd >= 0) close(fd);
    return;
  }
  fd_ = fd;
  identity_ = {st.st_dev, st.st_ino};
}

Directory::Directory(Directory&& other) noexcept : fd_(other.fd_), error_(other.error_), identity_(other.identity_) {
  // Only one object may own the descriptor; -1 keeps the destructor of the moved-from one from
  // closing it.
  other.fd_ = -1;
}

Directory& Directory::operator=(Directory&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    error_ = other.error_;
    identity_ = other.identity_;
    other.fd_ = -1;
  }
  return *this;
}

Directory::~Directory() {
  if (fd_ >= 0) close(fd_);
}

std::vector<DirectoryEntry> Directory::readSortedEntries() {
  // getdents64 straight into one buffer (its records are laid out as glibc's
  // dirent64): readdir would add an allocation and a stat per directory,
  // which a walk over many small directories feels.
  constexpr std::size_t kBufferSize = 32 * 1024;
  auto buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
  std::vector<DirectoryEntry> entries;
  for (;;) {
    const long got = syscall(SYS_getdents64, fd_, buffer.get(), kBufferSize);
    // Zero is the end of the directory and a negative result an error; either way the entries
    // gathered so far are sorted and returned.
    if (got <= 0) break;
    for (long offset = 0; offset < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.get() + offset);
      // Records vary in length. The step is taken before the skip below, or the loop would stay on
      // "." for ever.
      offset += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      entries.push_back(EntryOf(fd_, name, entry->d_type));
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return NameOrderLess(a.name, b.name); });
  return entries;
}

bool NameOrderLess(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = UpperAscii(a[i]);
    const unsigned char y = UpperAscii(b[i]);
    if (x != y) return x < y;
  }
  // Names equal so far but for case: the shorter comes first, so "ab" precedes "ABC". At equal
  // length the bytes decide, so "Ab" precedes "ab", and only identical names compare as equal.
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

}  // namespace morvane::platform
