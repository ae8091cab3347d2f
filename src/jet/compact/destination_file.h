#ifndef MORVANE_JET_DESTINATION_FILE_H
#define MORVANE_JET_DESTINATION_FILE_H

#include <filesystem>
#include <thread>
#include <vector>

#include "base/bytes.h"

namespace morvane::jet {

// A new file that appears under its name only once it is whole. It is
// written as a hidden temporary file beside the destination, and published
// by a hard link that fails when the destination already exists, so a
// failure at any point leaves no destination behind and never replaces a
// file that is there.
class DestinationFile {
 public:
  // Requires: `destination` names no existing file, in a writable directory.
  // Promises: an empty temporary file beside it, or Error.
  explicit DestinationFile(std::filesystem::path destination);
  // Removes the temporary file unless it was published.
  ~DestinationFile();
  DestinationFile(const DestinationFile&) = delete;
  DestinationFile& operator=(const DestinationFile&) = delete;

  // Promises: where the file is while it is written, every write so far in
  // it (for others to read back), or Error.
  const std::filesystem::path& temporaryPath();
  // The folder the file is written in (and published to).
  std::filesystem::path folder() const { return temporary_.parent_path(); }

  // Promises: `bytes` written at `offset`, or Error (a full disk included).
  // Writes of consecutive bytes are gathered into runs, so that they reach
  // the file in few calls.
  void write(std::uint64_t offset, ByteView bytes);

  // Promises: `bytes` written at `offset` at once, not gathered, or Error.
  // May be called from several threads at once, and beside write(), for
  // bytes no other write covers.
  void writeNow(std::uint64_t offset, ByteView bytes) const;

  // Promises: the file emptied, to be written anew, the writes not yet in
  // it dropped; or Error.
  void discard();

  // Promises: every write so far in the file, and its saving to disk
  // (fsync) begun on a thread of its own, so that the disk works while the
  // file is read back and checked; publish() waits for it and reports what
  // it failed at. Writes after it are saved by publish(). Or Error.
  void startSaving();

  // Promises: the file's contents (flushed) and the destination's name durable under
  // the destination's name, the temporary name gone; or Error, leaving no
  // destination (when the destination appeared meanwhile, it is untouched).
  void publish();

 private:
  // Bytes to be written at `offset`.
  struct Run {
    std::uint64_t offset;
    Bytes bytes;
  };
  // The writer fills a few places at once (a table's data pages, its long
  // values after them); a run is written once it is this long, or the
  // oldest when one more is begun.
  static constexpr std::size_t kRuns = 4;
  static constexpr std::size_t kRunBytes = 256 * 1024;
  // The kernel is asked to start writing what the file holds to disk each
  // time this much more was written, and once the whole copy is written,
  // so that the disk works while the copy is still being made and
  // verified and publish()'s flush finds little left to wait for.
  static constexpr std::size_t kWritebackBytes = 8 * 1024 * 1024;

  // Promises: `run` in the file, or Error.
  void writeRun(const Run& run);
  // Promises: every write so far in the file, or Error.
  void flush();
  // Promises: the writing out to disk of what the file holds begun, not
  // waited for. Only a hint: whatever it fails at, publish()'s fsync
  // reports.
  void startWriteback();
  // Promises: the saving startSaving() began, if any, over; what it failed
  // at (an errno), or 0.
  int awaitSaving();

  std::filesystem::path destination_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool published_ = false;
  std::vector<Run> runs_;  // not yet in the file, in the order begun
  std::size_t writtenSinceWriteback_ = 0;
  // The saving startSaving() began, and what it failed at. A failed fsync
  // reports its error once: the second, in publish(), may find none.
  std::thread saving_;
  int savingError_ = 0;
};

}  // namespace morvane::jet

#endif
