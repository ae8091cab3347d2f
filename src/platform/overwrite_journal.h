#ifndef MORVANE_PLATFORM_OVERWRITE_JOURNAL_H
#define MORVANE_PLATFORM_OVERWRITE_JOURNAL_H

// Replacing a database's content in place, through the descriptor it was
// locked and read by, under a rollback journal.
//
// The file itself is overwritten, never a new file renamed over its name: it
// keeps its owner, group, mode, access lists, extended attributes and hard
// links, a user who may write the file but not own it can compact it, and a
// name re-pointed meanwhile cannot redirect the write. What keeps a crash
// from leaving half a database is the journal, a copy of the original made
// first:
//   1. the original's bytes are copied into the journal, which is flushed
//      to disk, then sealed (its header marked complete and flushed again);
//   2. the new content is written over the database through its descriptor,
//      the file cut to the new length and flushed;
//   3. the journal is removed.
// A stop before the seal leaves the database untouched and an unsealed
// journal, which is simply removed; a stop after it leaves a sealed journal,
// from which RecoverFromJournal restores the original whole. So at every
// moment the database is either the original, the new content, or
// recoverable to the original.
//
// The journal lies beside the database's real path (links resolved), named
// "." + the file's name + ".morvane-journal", mode 0600. Its layout, all
// numbers little-endian:
//   offset  size  field
//        0    16  magic "Morvane journal\n" (16 bytes, no terminator)
//       16     4  version: 1
//       20     4  sealed: 0 while the copy is made, 1 once it is on disk whole
//       24     8  device number of the database the copy was made from
//       32     8  inode number of that database
//       40     8  length of the original, in bytes
//       48     8  checksum of the original (FNV-1a over 64-bit little-endian
//                 words, the last partial word zero-padded)
//       56     8  zero
//       64     -  the original's bytes

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace morvane::platform {

class OverwriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The moments of an overwrite that a test may stop a process at: the
// journal sealed, and each chunk of new content written (with the bytes
// written so far).
enum class OverwriteStep { kJournalSealed, kContentWritten };
using OverwriteProbe = std::function<void(OverwriteStep step, std::uint64_t bytesWritten)>;

// Promises: where the journal of the database at `realPath` lies.
std::string JournalPath(const std::string& realPath);

// Replaces the content of the database open as `databaseFd`, which lies at
// `realPath`, with the whole content of `replacementFd`.
// Requires: `databaseFd` open for reading and writing, on a regular file the
// caller holds locked; `realPath` its path with links resolved; no journal
// beside it (RecoverFromJournal first); `replacementFd` readable from 0.
// Promises: the database holds the replacement's content, on disk, and no
// journal is left. Throws OverwriteError with the database as it was: when
// the journal cannot be made (nothing touched), or when writing the new
// content fails (the original written back from the journal). Should even
// that fail, the message names the journal, which is kept for
// RecoverFromJournal. `probe`, when given, is called at each OverwriteStep.
void OverwriteThroughJournal(int databaseFd, const std::string& realPath, int replacementFd,
                             const OverwriteProbe& probe = {});

enum class Recovery {
  kNoJournal,  // nothing to do
  kDiscarded,  // an unsealed journal: the overwrite had not begun; removed
  kRestored,   // the original written back from a sealed journal, which was then removed
};

// Finishes what an interrupted OverwriteThroughJournal left: restores the
// original from a sealed journal, or removes an unsealed one.
// Requires: `databaseFd` open for reading and writing on the file at
// `realPath`, which the caller holds locked.
// Throws OverwriteError, leaving database and journal as they are, when the
// journal is another file's (its device and inode are not the database's),
// is damaged (short, unknown, its checksum wrong), or the restore fails.
Recovery RecoverFromJournal(int databaseFd, const std::string& realPath);

}  // namespace morvane::platform

#endif
