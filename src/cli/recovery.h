#ifndef MORVANE_CLI_RECOVERY_H
#define MORVANE_CLI_RECOVERY_H

// A compaction stopped while it wrote over a database (a kill, a power cut)
// leaves a journal beside it, from which the original is restored before
// anything else is done with that file: by `morvane-cli recover`, and first
// thing by every command that opens a database by name.

#include <string>

namespace morvane::cli {

// Restores `file` from the journal of an interrupted compaction, when there
// is one, saying so on standard error under `command`'s name.
// Promises: false, the reason on standard error, when a journal lies there
// that cannot be used (the file must not be read or written then).
bool RestoreIfInterrupted(const std::string& file, const char* command);

}  // namespace morvane::cli

#endif
