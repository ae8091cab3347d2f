#include "temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

namespace morvane::platform {
namespace {

constexpr std::string_view kPrivatePrefix = "morvane-";
constexpr std::size_t kRandomCharacters = 6;  // what mkdtemp puts in place of XXXXXX

bool IsPrivateDirectoryName(std::string_view name) {
  return name.size() == kPrivatePrefix.size() + kRandomCharacters && name.starts_with(kPrivatePrefix);
}

// The names in the open directory `fd`, read through a descriptor of their
// own so that `fd`'s position is left alone.
std::vector<std::string> NamesIn(int fd) {
  std::vector<std::string> names;
  int own = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return names;
  DIR* dir = fdopendir(own);
  if (!dir) {
    close(own);
    return names;
  }
  while (const dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(dir);
  return names;
}

// Removes what the directory open as `fd` holds (every entry but
// directories, links themselves and not what they lead to), then the
// directory, named `name` in `parentFd`.
// A compaction of this process may still be adding a file as the folder is
// cleared (a run that ends on a signal): a few rounds catch it.
void RemoveDirectoryAndFiles(int parentFd, const std::string& name, int fd) {
  for (int round = 0; round < 5; ++round) {
    for (const std::string& entry : NamesIn(fd)) unlinkat(fd, entry.c_str(), 0);
    if (unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0 || errno != ENOTEMPTY) return;
  }
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The process's private directory: its path and the descriptor that holds
// its lock, made on first use.
class PrivateDirectory {
 public:
  PrivateDirectory() = default;
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;
  ~PrivateDirectory() { remove(); }

  std::string path() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (fd_ >= 0 && !stillInPlace()) removeLocked();
    if (fd_ < 0) make();
    return path_;
  }

  void remove() {
    std::lock_guard<std::mutex> hold(mutex_);
    removeLocked();
  }

 private:
  // A long-lived process may see its folder deleted (a cleaner of old files
  // in /tmp) or TMPDIR changed: it then makes a new one.
  bool stillInPlace() const {
    struct stat held {}, named {};
    return parent_ == TempDirectory() && fstat(fd_, &held) == 0 && held.st_nlink > 0 &&
           lstat(path_.c_str(), &named) == 0 && SameFile(held, named);
  }

  void removeLocked() {
    if (fd_ < 0) return;
    int parentFd = open(parent_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd >= 0) {
      struct stat held {}, named {};
      if (fstat(fd_, &held) == 0 && fstatat(parentFd, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          SameFile(held, named))
        RemoveDirectoryAndFiles(parentFd, name_, fd_);
      close(parentFd);
    }
    close(fd_);
    fd_ = -1;
    path_.clear();
  }

  // Another process's sweep may take a directory made a moment ago, before
  // this one locks it: the lock is taken, then the name checked to still be
  // this directory, else it is made again.
  void make() {
    const std::string parent = TempDirectory();
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::string pattern = parent + std::string(kPrivatePrefix) + "XXXXXX";
      if (!mkdtemp(pattern.data())) return;
      int fd = open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat held {}, named {};
      if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && lstat(pattern.c_str(), &named) == 0 &&
          SameFile(held, named)) {
        fd_ = fd;
        parent_ = parent;
        name_ = pattern.substr(pattern.rfind('/') + 1);
        path_ = pattern + "/";
        return;
      }
      close(fd);
    }
  }

  std::mutex mutex_;
  int fd_ = -1;
  std::string parent_;  // TempDirectory() when it was made
  std::string name_;
  std::string path_;
};

PrivateDirectory& ThePrivateDirectory() {
  static PrivateDirectory directory;
  return directory;
}

}  // namespace

std::string TempDirectory() {
  const char* fromEnvironment = std::getenv("TMPDIR");
  std::string directory = fromEnvironment && *fromEnvironment ? fromEnvironment : "/tmp";
  if (directory.back() != '/') directory += '/';
  return directory;
}

std::string PrivateTempDirectory() { return ThePrivateDirectory().path(); }

void RemovePrivateTempDirectory() { ThePrivateDirectory().remove(); }

void RemoveStaleTempDirectories() {
  int parentFd = open(TempDirectory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd < 0) return;
  for (const std::string& name : NamesIn(parentFd)) {
    if (!IsPrivateDirectoryName(name)) continue;
    int fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    // A live process's directory, this one's own included, is locked.
    if (fstat(fd, &held) == 0 && held.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0)
      RemoveDirectoryAndFiles(parentFd, name, fd);
    close(fd);
  }
  close(parentFd);
}

std::string CreateTempFile(const std::string& directory, const std::string& prefix) {
  constexpr unsigned kNumbers = 0xFFFF;
  // The name is deleted again before the compaction service creates the
  // file, so a later call could be handed the same free number while the
  // first is still in use. Each call of this process therefore starts one
  // number further on; the clock and the process id keep processes apart.
  static const unsigned processStart = static_cast<unsigned>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^ getpid());
  static std::atomic<unsigned> calls{0};
  unsigned start = (processStart + calls.fetch_add(1)) % kNumbers;
  for (unsigned tried = 0; tried < kNumbers; ++tried) {
    unsigned number = (start + tried) % kNumbers + 1;  // 1 to FFFF
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%X.TMP", number);
    std::string path = directory + prefix.substr(0, 3) + suffix;
    int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return path;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace morvane::platform
