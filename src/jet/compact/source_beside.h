#ifndef MORVANE_JET_SOURCE_BESIDE_H
#define MORVANE_JET_SOURCE_BESIDE_H

#include <functional>
#include <memory>

#include "compact/compaction_progress.h"
#include "jet/database.h"

namespace morvane::jet {

// What reading the source on threads beside the writer's takes: an opening
// of the source for each (an open database is read by one thread at a
// time), how many threads at most, and how each opening's reading is told.
struct SourceBeside {
  std::function<std::unique_ptr<Database>()> openSource;
  unsigned threads = 0;  // at most this many besides the caller's
  // When given, watches an opening's reading on its thread for as long as
  // what it returns lives (the writing pass's progress).
  std::function<std::unique_ptr<CompactionProgress::Pass::Watch>(PageFile&)> watchReading;
};

// An opening of the source for a thread beside the writer's, which reads
// each page it reads once, and the table it works on as that opening reads
// it (null when it lists no such table); its reading watched as long as it
// lives.
struct OpeningBeside {
  std::unique_ptr<Database> source;
  std::unique_ptr<CompactionProgress::Pass::Watch> watching;  // ends before `source`
  const TableDefinition* definition = nullptr;
};

// Requires: beside.openSource given.
// Promises: an opening as `beside` makes and watches it, with the table
// whose definition is on `table`; Error as opening gives it.
OpeningBeside openBeside(const SourceBeside& beside, PageNumber table);

// What does items of a table's work on one thread, reading `source`, whose
// `definition` of the table it is given: made once for each thread.
using TableWorker = std::function<std::function<void(std::size_t item)>(Database& source,
                                                                        const TableDefinition& definition)>;

// Requires: what `worker` makes writes nothing but the items' own results
// (what an item fails at among them); `source` and `definition` the
// caller's own.
// Promises: items [0, count) done as workInOrder does them, on up to
// beside.threads threads, each with an opening of its own (openBeside;
// one that cannot be had or does not list the table does none), and on
// this one; each taken in order by `take` on this thread, at most `ahead`
// begun past the last taken.
void workOnTableInOrder(const SourceBeside& beside, Database& source, const TableDefinition& definition,
                        std::size_t count, std::size_t ahead, const TableWorker& worker,
                        const std::function<void(std::size_t item)>& take);

}  // namespace morvane::jet

#endif
