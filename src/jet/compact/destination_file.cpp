#include "compact/destination_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

#include "base/file_io.h"
#include "jet/error.h"

namespace morvane::jet {

namespace {

std::string failure(const std::string& what, int error) { return what + ": " + std::strerror(error); }

void syncDirectory(const std::filesystem::path& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw Error(ErrorKind::Io, failure("cannot open the destination's folder", errno));
  const int result = ::fsync(fd);
  // Kept before close(), which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (result != 0) throw Error(ErrorKind::Io, failure("cannot save the destination's folder", error));
}

// The process's file mode mask, read without changing it: setting it to learn
// it, as umask() would, gives files other threads create meanwhile no mask.
mode_t processUmask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  return 022;
}

}  // namespace

DestinationFile::DestinationFile(std::filesystem::path destination) : destination_(std::move(destination)) {
  struct stat info {};
  // lstat() does not follow links, so a symbolic link whose target is gone also counts as
  // existing.
  if (::lstat(destination_.c_str(), &info) == 0)
    throw Error(ErrorKind::InvalidRequest, "the destination " + destination_.string() + " already exists");
  if (errno != ENOENT)
    throw Error(ErrorKind::Io, failure("cannot use the destination " + destination_.string(), errno));
  std::filesystem::path directory = destination_.parent_path();
  if (directory.empty()) directory = ".";
  // A hard link cannot cross file systems, so the temporary file shares the destination's folder:
  // "/data/a.mdb" is written as "/data/.a.mdb.partial-" and six characters that mkostemp() fills
  // in, in place.
  std::string pattern = (directory / ("." + destination_.filename().string() + ".partial-XXXXXX")).string();
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) throw Error(ErrorKind::Io, failure("cannot create the destination in " + directory.string(), errno));
  temporary_ = pattern;
}

DestinationFile::~DestinationFile() {
  awaitSaving();
  if (fd_ >= 0) ::close(fd_);
  if (!published_) ::unlink(temporary_.c_str());
}

void DestinationFile::write(std::uint64_t offset, ByteView bytes) {
  const std::uint64_t end = offset + bytes.size();
  // Bytes written again go in after those they replace.
  if (std::any_of(runs_.begin(), runs_.end(),
                  [&](const Run& run) { return offset < run.offset + run.bytes.size() && run.offset < end; }))
    flush();
  // A run of 4096 bytes at 8192 ends at 12288, so a write at 12288 extends it; any other offset
  // begins a new run.
  auto extended = std::find_if(runs_.begin(), runs_.end(),
                               [&](const Run& run) { return run.offset + run.bytes.size() == offset; });
  if (extended == runs_.end()) {
    if (runs_.size() == kRuns) {
      writeRun(runs_.front());
      runs_.erase(runs_.begin());
    }
    runs_.push_back({offset, {}});
    runs_.back().bytes.reserve(kRunBytes);
    extended = runs_.end() - 1;
  }
  extended->bytes.insert(extended->bytes.end(), bytes.begin(), bytes.end());
  if (extended->bytes.size() >= kRunBytes) {
    writeRun(*extended);
    runs_.erase(extended);
  }
}

void DestinationFile::writeRun(const Run& run) {
  writeNow(run.offset, run.bytes);
  writtenSinceWriteback_ += run.bytes.size();
  if (writtenSinceWriteback_ >= kWritebackBytes) startWriteback();
}

void DestinationFile::writeNow(std::uint64_t offset, ByteView bytes) const {
  if (const int error = writeAllAt(fd_, bytes, offset); error != 0)
    throw Error(ErrorKind::Io, failure("cannot write the destination", error));
}

void DestinationFile::startWriteback() {
  ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  writtenSinceWriteback_ = 0;
}

const std::filesystem::path& DestinationFile::temporaryPath() {
  flush();
  startWriteback();
  return temporary_;
}

// Runs never overlap, since write() flushes before taking bytes that would, so their order here
// does not matter.
void DestinationFile::flush() {
  for (const Run& run : runs_) writeRun(run);
  runs_.clear();
}

void DestinationFile::discard() {
  // What the saving met is of the bytes dropped here.
  awaitSaving();
  runs_.clear();
  if (::ftruncate(fd_, 0) != 0) throw Error(ErrorKind::Io, failure("cannot empty the destination", errno));
}

void DestinationFile::startSaving() {
  flush();
  awaitSaving();
  try {
    saving_ = std::thread([this] { savingError_ = ::fsync(fd_) == 0 ? 0 : errno; });
  } catch (const std::system_error&) {
    // No thread to be had: publish() saves the file all the same.
  }
}

int DestinationFile::awaitSaving() {
  if (saving_.joinable()) saving_.join();
  return std::exchange(savingError_, 0);
}

void DestinationFile::publish() {
  flush();
  if (const int error = awaitSaving(); error != 0)
    throw Error(ErrorKind::Io, failure("cannot save the destination", error));
  // The file stays private (0600) while it is written; the destination gets
  // the permissions any new file gets.
  if (::fchmod(fd_, 0666 & ~processUmask()) != 0)
    throw Error(ErrorKind::Io, failure("cannot set the destination's permissions", errno));
  if (::fsync(fd_) != 0) throw Error(ErrorKind::Io, failure("cannot save the destination", errno));
  if (::link(temporary_.c_str(), destination_.c_str()) != 0) {
    if (errno == EEXIST)
      throw Error(ErrorKind::InvalidRequest, "the destination " + destination_.string() + " already exists");
    throw Error(ErrorKind::Io, failure("cannot create the destination " + destination_.string(), errno));
  }
  ::unlink(temporary_.c_str());
  std::filesystem::path directory = destination_.parent_path();
  try {
    syncDirectory(directory.empty() ? "." : directory);
  } catch (const Error&) {
    ::unlink(destination_.c_str());
    throw;
  }
  published_ = true;
}

}  // namespace morvane::jet
