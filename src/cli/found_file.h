#ifndef MORVANE_CLI_FOUND_FILE_H
#define MORVANE_CLI_FOUND_FILE_H

// One turn of morvane-cli run: what happens to a file the search found, some
// time after it was found.

#include <string>
#include <vector>

#include "core/compact.h"
#include "run_report.h"

namespace morvane::cli {

// Requires: nothing (the file may have changed since the search).
// Promises: compacted when `path` now holds its verified compacted copy;
// repaired when that copy is a repair (what it lost, and where the original
// was kept, in the result); skipped when it is gone or no longer a regular
// file, or `rules` keep it out (it leads outside the searched folder);
// otherwise failed, the file byte for byte as it was and the reason the
// engine's or the system's.
// `passwords`, a password file's, are tried in order when the database
// needs a password: failed with kNoPasswordFits when none opens it.
// `progress`, when given, is told the compaction's pages done of the total.
FileResult CompactFoundFile(const std::string& path, const core::CompactRules& rules = {},
                            const std::vector<std::string>& passwords = {},
                            const jet::ProgressCallback& progress = {});

// Requires: nothing. Promises: what CompactFoundFile would report, from the
// reader's estimate, changing nothing. The file is locked as the compaction
// locks it, so that a database open elsewhere fails as it would for real,
// and checked as the compaction checks it: a damaged one is a repair, with
// what it would lose (a failure under rules.noRepair).
// A file that an interrupted compaction left with its journal fails: the
// real run restores it first, and only then can it be read.
FileResult EstimateFoundFile(const std::string& path, const core::CompactRules& rules = {},
                             const std::vector<std::string>& passwords = {});

// The reason a database fails when it needs a password and a password file
// was given, but none of its passwords opens it.
inline constexpr const char* kNoPasswordFits = "none of the password file's passwords opens it";

// Promises: the result of a file whose turn never came because the run was
// interrupted: skipped.
FileResult NotStarted(const std::string& path);

}  // namespace morvane::cli

#endif
