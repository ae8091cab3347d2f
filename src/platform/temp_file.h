#ifndef MORVANE_PLATFORM_TEMP_FILE_H
#define MORVANE_PLATFORM_TEMP_FILE_H

#include <string>

namespace morvane::platform {

// The system's directory for temporary files: $TMPDIR when set, else /tmp,
// always ending in "/". Shared with every user of the machine, so nothing of
// a database is written straight into it: see PrivateTempDirectory.
std::string TempDirectory();

// This process's own directory for temporary files: "morvane-" and six
// random characters inside TempDirectory(), made with mode 0700 on the
// first call, so that no other user can read, replace or claim what is made
// in it. It is held under a whole-file lock (flock) while the process
// lives, which tells RemoveStaleTempDirectories that it is in use, and it
// is removed with its files when the process exits normally.
// Promises: the directory's path, ending in "/"; the empty text when it
// cannot be made. Safe to call from several threads.
std::string PrivateTempDirectory();

// Removes the private directory and the files in it now, for a process that
// is about to end without running its exit handlers; a later call of
// PrivateTempDirectory makes a new one.
void RemovePrivateTempDirectory();

// Removes the private directories that processes of this user left behind
// when they were killed: directories in TempDirectory() named "morvane-"
// and six characters, owned by this user, that no live process holds
// locked, with the regular files in them. Anything else is left alone.
void RemoveStaleTempDirectories();

// Creates a new, empty file in `directory` (which ends in "/") and returns its
// path: the first three characters of `prefix`, one to four upper-case hex
// digits, ".TMP" ("~AC1F3A.TMP" for the prefix "~ACP"), mode 0600. The number
// starts from the clock and counts up past names already taken; the file is
// created exclusively, so no other file is ever claimed.
// Promises: the empty text when no file could be created.
std::string CreateTempFile(const std::string& directory, const std::string& prefix);

}  // namespace morvane::platform

#endif
