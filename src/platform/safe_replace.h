#ifndef MORVANE_PLATFORM_SAFE_REPLACE_H
#define MORVANE_PLATFORM_SAFE_REPLACE_H

#include <stdexcept>
#include <string>

namespace morvane::platform {

class ReplaceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Replaces the content of the file `target` with that of `replacement`, so
// that at every moment `target` names either the old file whole or the new
// one whole, even when the disk fills or the machine stops halfway.
//
// The new content is written to a fresh file in the target's own directory,
// flushed to disk, given the target's mode, owner and extended attributes,
// and renamed over the target. A target that is a symbolic link has the file
// it leads to replaced.
//
// Requires: both exist. `replacement` is left in place.
// Throws ReplaceError, with `target` untouched and nothing left beside it,
// when the target is read-only (no write permission bit set, whoever runs
// this), this user may not write it, or any step fails.
void ReplaceFileContents(const std::string& replacement, const std::string& target);

}  // namespace morvane::platform

#endif
