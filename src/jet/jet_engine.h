#ifndef MORVANE_JET_JET_ENGINE_H
#define MORVANE_JET_JET_ENGINE_H

// The engine's services under the names the window calls them by.

#include <string>

#include "error.h"

namespace morvane::jet {

// Compacts a database into a new file: the service known as
// "JRO.JetEngine" CompactDatabase.
//
// Requires: two connection texts (see connection_text.h). The source names
// a Jet 3 or Jet 4 database and, when it has one, its password; the
// destination names a file that does not exist yet and the password the
// copy is to have (none when it names none; naming the source's keeps it).
// Promises: on return the destination holds a compacted copy of the source
// (same format, page size, sort order, code page and encoding, every object
// kept, unreachable pages dropped, every page reference renumbered), which
// was reopened and found equal to the source, table by table, row by row and
// index by index. The same source gives the same bytes. On failure, Error
// with a one-line message, and no destination file. The source is only read.
void CompactDatabase(const std::string& sourceConnection, const std::string& destinationConnection);

}  // namespace morvane::jet

#endif
