#ifndef MORVANE_PLATFORM_TEMP_FILE_H
#define MORVANE_PLATFORM_TEMP_FILE_H

#include <string>

namespace morvane::platform {

// The directory for temporary files: $TMPDIR when set, else /tmp, always
// ending in "/".
std::string TempDirectory();

// Creates a new, empty file in `directory` (which ends in "/") and returns its
// path: the first three characters of `prefix`, one to four upper-case hex
// digits, ".TMP" ("~AC1F3A.TMP" for the prefix "~ACP"). The number starts
// from the clock and counts up past names already taken; the file is created
// exclusively, so no other file is ever claimed.
// Promises: the empty text when no file could be created.
std::string CreateTempFile(const std::string& directory, const std::string& prefix);

}  // namespace morvane::platform

#endif
