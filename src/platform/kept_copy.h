#ifndef MORVANE_PLATFORM_KEPT_COPY_H
#define MORVANE_PLATFORM_KEPT_COPY_H

// A copy of a database's original kept before the database is changed, for
// a person to go back to: beside it when a repair lost something of it, or
// under a folder an administrator names for every original.

#include <stdexcept>
#include <string>

namespace morvane::platform {

class KeepCopyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Copies the whole content of the regular file open as `fd` into a new file
// at `wantedPath`, or, when a file of that name exists, at `wantedPath` + "-2",
// "-3", ...: an existing file is never replaced. The copy gets the
// original's mode, owner and group (as far as this user may give them: a
// user who may not give the group keeps the copy to itself, mode 0600) and
// extended attributes, and is flushed to disk; the folders to it are made
// (mode 0700) when missing.
// Requires: `fd` readable from 0.
// Promises: the copy's path; or KeepCopyError, no copy left.
std::string KeepCopyOf(int fd, const std::string& wantedPath);

// Promises: "YYYYMMDDTHHMMSS" of the local time now, for names of kept copies.
std::string LocalTimeStamp();

}  // namespace morvane::platform

#endif
