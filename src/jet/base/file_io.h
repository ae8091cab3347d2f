#ifndef MORVANE_JET_FILE_IO_H
#define MORVANE_JET_FILE_IO_H

#include <cstdint>

#include "jet/bytes.h"

namespace morvane::jet {

// Requires: `fd` open for writing.
// Promises: all of `bytes` written at `offset`, however many calls that
// takes (a write cut short or interrupted goes on); 0, or the errno of the
// write that failed.
int writeAllAt(int fd, ByteView bytes, std::uint64_t offset);

}  // namespace morvane::jet

#endif
