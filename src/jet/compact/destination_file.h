#ifndef MORVANE_JET_DESTINATION_FILE_H
#define MORVANE_JET_DESTINATION_FILE_H

#include <filesystem>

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

  // Where the file is while it is written; readable for verification.
  const std::filesystem::path& temporaryPath() const { return temporary_; }

  // Promises: `bytes` written at `offset`, or Error (a full disk included).
  void write(std::uint64_t offset, ByteView bytes);

  // Promises: the file's contents and the destination's name durable under
  // the destination's name, the temporary name gone; or Error, leaving no
  // destination (when the destination appeared meanwhile, it is untouched).
  void publish();

 private:
  std::filesystem::path destination_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool published_ = false;
};

}  // namespace morvane::jet

#endif
