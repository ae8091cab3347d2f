#ifndef MORVANE_CORE_COMPACT_H
#define MORVANE_CORE_COMPACT_H

// Compaction of one database in place: the compaction service writes a
// compacted copy into a fresh temporary file, the copy replaces the database,
// and the temporary file goes. The database is not touched until a complete,
// verified copy exists, and then only by an atomic replace.

#include <string>
#include <vector>

#include "platform/automation.h"

namespace morvane::core {

// The registry the window and the command line create services from:
// "JRO.JetEngine" is the Jet engine, whose method CompactDatabase(source,
// destination) takes two connection texts.
const platform::AutomationRegistry& Services();

// The directory for temporary files, ending in "/".
std::string GetTempDirectory();

struct CompactOutcome {
  bool ok = false;
  std::string reason;  // why it failed, for people; empty on success
  // What the compaction repaired in a damaged database, one line each for
  // people (jet::CompactionReport::lines); empty when nothing was.
  std::vector<std::string> repairReport;
};

// Compacts the database `fileName` in place.
// Steps: a unique temporary file is made in GetTempDirectory() and deleted
// again, so that the service creates it; the database is locked against other
// programs; a fresh "JRO.JetEngine" compacts the database into the temporary
// name; the copy replaces the database (platform::ReplaceFileContents); the
// temporary file is deleted.
// Promises: ok only when the database now holds the compacted copy (a
// repaired one when the engine found damage: repairReport says what it
// did); on failure the database is byte for byte as it was. Never throws.
// `services` lets a test provide other services in place of the real ones.
CompactOutcome CompactDatabaseFileExplained(const std::string& fileName,
                                            const std::string& password,
                                            const platform::AutomationRegistry& services = Services());

// The same, reporting only whether it succeeded.
bool CompactDatabaseFile(const std::string& fileName, const std::string& password,
                         const platform::AutomationRegistry& services = Services());

}  // namespace morvane::core

#endif
