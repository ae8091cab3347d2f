#ifndef MORVANE_CORE_COMPACT_H
#define MORVANE_CORE_COMPACT_H

// Compaction of one database in place. The database is locked and held open;
// the compaction service reads it through that descriptor and writes a
// compacted, verified copy into a fresh file in this process's private
// temporary folder; the copy's bytes are then written over the database
// through the same descriptor, under a rollback journal beside it
// (platform/overwrite_journal.h), and the temporary file goes. The database
// is not touched until a complete, verified copy exists; its name is never
// looked up again to write, so a name re-pointed or a file moved in
// meanwhile cannot be overwritten; and the file keeps its owner, mode,
// extended attributes and hard links.

#include <string>
#include <vector>

#include "jet/progress_callback.h"
#include "platform/automation.h"
#include "repair_summary.h"

namespace morvane::core {

// The registry the window and the command line create services from:
// "JRO.JetEngine" is the Jet engine, whose method CompactDatabase(source,
// destination) takes two connection texts.
const platform::AutomationRegistry& Services();

// The directory for temporary files, ending in "/": this process's private
// folder (mode 0700) inside the system's temporary directory, made on first
// use (platform::PrivateTempDirectory); empty when it cannot be made.
std::string GetTempDirectory();

// Why a compaction that StopOverwrites turned back was skipped.
inline constexpr const char* kInterrupted = "interrupted before its copy was written: left as it was";

struct CompactOutcome {
  bool ok = false;
  // Not compacted, and not a failure: the file lies outside the folder it
  // had to be in (CompactRules::within), or StopOverwrites turned it back.
  bool skipped = false;
  std::string reason;  // why it failed or was skipped, for people; empty on success
  // What the compaction repaired in a damaged database, one line each for
  // people (jet::CompactionReport::lines); empty when nothing was.
  std::vector<std::string> repairReport;
  // The same, per table; repair.repairs() tells whether the database was
  // repaired at all (a sound one is compacted, nothing more).
  RepairSummary repair;
  // Where the original was kept before the copy was written over it: beside
  // it when the repair lost something (repair.losesData()), or under
  // CompactRules::keepOriginalsUnder; empty when it was not kept.
  std::string keptOriginal;
};

// Limits on which file a name may lead to, and what a compaction may do.
struct CompactRules {
  // When not empty: a folder's full path, links resolved. The database must
  // lie inside it, as found when it is locked, else it is skipped.
  std::string within;
  // A database that needs a repair is left as it was, and fails.
  bool noRepair = false;
  // When not empty: every original is kept before its copy is written over
  // it, under this folder at its own full path (links resolved).
  std::string keepOriginalsUnder;
};

// Promises: why a database whose real path is `realPath` is kept out by
// `rules` ("it leads to …, outside …"); empty when it is not.
std::string OutsideReason(const std::string& realPath, const CompactRules& rules);

// Promises: one line for people on what a compaction lost and where the
// original was kept ("lost: 830 rows, 2 values emptied; the original is kept
// as /srv/x.mdb.damaged-20261217T083000"); empty when it lost nothing.
std::string LossLine(const CompactOutcome& outcome);

// Compacts the database `fileName` in place.
// Steps: a unique temporary name is made in GetTempDirectory() and deleted
// again, so that the service creates the file; the database is locked
// against other programs and held open for reading and writing; an
// overwrite an earlier process left half done is undone first (its journal
// restores the original); a fresh "JRO.JetEngine" compacts the database,
// read through the held descriptor, into the temporary name; `fileName` is
// checked to still name the locked file; the copy is written over the
// database (platform::OverwriteThroughJournal); the temporary file is
// deleted. A repair that loses rows, long values or tables never lets the
// damaged original go: before the copy is written over it, the original is
// kept beside it as NAME.damaged-YYYYMMDDTHHMMSS (platform::KeepCopyOf), or
// under rules.keepOriginalsUnder, which keeps every original.
// Promises: ok only when the database now holds the compacted copy (a
// repaired one when the engine found damage: repairReport says what it
// did); on failure the database is byte for byte as it was, and reason says
// why ("the file was replaced during the compaction" when `fileName` no
// longer names the file that was read). Never throws.
// `services` lets a test provide other services in place of the real ones.
// `progress`, when given, is told the pages done of the total as the Jet
// engine's compaction reads the database and its copy (from the thread
// that called this).
CompactOutcome CompactDatabaseFileExplained(const std::string& fileName, const std::string& password,
                                            const platform::AutomationRegistry& services = Services(),
                                            const CompactRules& rules = {},
                                            const jet::ProgressCallback& progress = {});

// The same, reporting only whether it succeeded.
bool CompactDatabaseFile(const std::string& fileName, const std::string& password,
                         const platform::AutomationRegistry& services = Services());

// From now on, no in-place compaction of this process begins to write over
// a database (each that reaches that step is skipped, kInterrupted, its
// database as it was); returns once every overwrite under way has ended.
// For a process that is about to end.
void StopOverwrites();

struct RecoveryOutcome {
  enum class Kind {
    kNothingToDo,  // no journal beside the file
    kRestored,     // the original written back, the journal removed
    kDiscarded,    // a journal of an overwrite that never began, removed
    kFailed,       // the journal could not be used or the file not locked: see message
  };
  Kind kind = Kind::kNothingToDo;
  std::string message;  // for kFailed
};

// Undoes what a compaction of `fileName` that was stopped while writing over
// it left: when the journal lies beside the file the name leads to, the
// file is locked and the original restored from it
// (platform::RecoverFromJournal). Without a journal nothing is opened.
// Never throws.
RecoveryOutcome RecoverInterruptedCompaction(const std::string& fileName);

}  // namespace morvane::core

#endif
