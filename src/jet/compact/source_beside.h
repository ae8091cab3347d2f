#ifndef MORVANE_JET_SOURCE_BESIDE_H
#define MORVANE_JET_SOURCE_BESIDE_H

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "compact/compaction_progress.h"
#include "jet/database.h"

namespace morvane::jet {

// Openings of the source for threads beside the writer's, kept from one
// table's work to the next: opening the source reads its header and its
// catalog, which in a database of many tables costs more than the work on
// a small one. An open database is read by one thread at a time: each
// opening is lent to one at a time.
class SourceOpenings {
 public:
  // Requires: `open` may be called on any thread.
  explicit SourceOpenings(std::function<std::unique_ptr<Database>()> open) : open_(std::move(open)) {}
  SourceOpenings(const SourceOpenings&) = delete;
  SourceOpenings& operator=(const SourceOpenings&) = delete;

  // Gives an opening lent back as the pointer that holds it ends (an
  // opening made without a lender is closed).
  struct GiveBack {
    std::shared_ptr<SourceOpenings> lender;
    void operator()(Database* opening) const;
  };
  using Lent = std::unique_ptr<Database, GiveBack>;

  // Promises: an opening no one else holds, one given back before or a new
  // one, given back as it ends; Error as opening gives it.
  static Lent lend(const std::shared_ptr<SourceOpenings>& openings);

 private:
  std::function<std::unique_ptr<Database>()> open_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Database>> idle_;
};

// What reading the source on threads beside the writer's takes: the
// openings of the source to lend them, how many threads at most, and how
// each opening's reading is told.
struct SourceBeside {
  std::shared_ptr<SourceOpenings> openings;  // none: nothing is read beside
  unsigned threads = 0;                      // at most this many besides the caller's
  // When given, watches an opening's reading on its thread for as long as
  // what it returns lives (the writing pass's progress).
  std::function<std::unique_ptr<CompactionProgress::Pass::Watch>(PageFile&)> watchReading;
};

// Requires: `source` opened by `path` with `password`, open for as long as
// openings are lent.
// Promises: other openings of the source (Database::openBeside), made as
// they are first wanted.
std::shared_ptr<SourceOpenings> openingsOf(const Database& source, const std::filesystem::path& path,
                                           const std::optional<std::string>& password);

// An opening of the source for a thread beside the writer's, which reads
// each page it reads once, its reading watched as long as it is held.
struct OpeningBeside {
  SourceOpenings::Lent source;
  std::unique_ptr<CompactionProgress::Pass::Watch> watching;  // ends before `source` is given back
};

// Requires: beside.openings given.
// Promises: an opening lent as `beside` lends and watches it; Error as
// opening gives it.
OpeningBeside openBeside(const SourceBeside& beside);

// What does items of a table's work on a thread beside, reading `source`
// (its own opening) and the caller's `definition` of the table: made once
// for each thread.
using TableWorker = std::function<std::function<void(std::size_t item)>(Database& source,
                                                                        const TableDefinition& definition)>;

// Requires: what `worker` makes, and `inTurn`, write nothing but the
// items' own results (what an item fails at among them); `definition` the
// caller's own; `inTurn` does an item on this thread, reading the caller's
// opening.
// Promises: items [0, count) done as workInOrder does them, on up to
// beside.threads threads, each with an opening of its own (openBeside;
// one that cannot be had does none), and by `inTurn`; each taken in order
// by `take` on this thread, at most `ahead` begun past the last taken.
void workOnTableInOrder(const SourceBeside& beside, const TableDefinition& definition, std::size_t count,
                        std::size_t ahead, const TableWorker& worker,
                        const std::function<void(std::size_t item)>& inTurn,
                        const std::function<void(std::size_t item)>& take);

}  // namespace morvane::jet

#endif
