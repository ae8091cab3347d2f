#ifndef MORVANE_JET_COMPACTION_PROGRESS_H
#define MORVANE_JET_COMPACTION_PROGRESS_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "jet/progress_callback.h"
#include "jet/row_pointer.h"

namespace morvane::jet {

class PageFile;

// The distinct pages of one file read during a pass, each counted once
// however often it is read again.
class PageTally {
 public:
  // Requires: `pageCount` the file's pages. `grown` is called with the
  // count every time it grows by `step` pages, and every kAskedBetweenTelling
  // pages asked for however few are new: a pass that reads again what it
  // read (rows after their pages were claimed, a table's data after its
  // plan) still tells what is read beside it meanwhile.
  PageTally(std::uint32_t pageCount, std::uint32_t step, std::function<void(std::uint32_t)> grown);
  PageTally(const PageTally&) = delete;
  PageTally& operator=(const PageTally&) = delete;

  void count(PageNumber page) {
    if (++asked_ % kAskedBetweenTelling == 0) grown_(distinct_);
    if (page >= seen_.size() || seen_[page]) return;
    seen_[page] = true;
    if (++distinct_ % step_ == 0) grown_(distinct_);
  }

 private:
  static constexpr std::uint32_t kAskedBetweenTelling = 4096;

  std::vector<bool> seen_;
  std::uint32_t step_;
  std::uint32_t distinct_ = 0;
  std::uint32_t asked_ = 0;
  std::function<void(std::uint32_t)> grown_;
};

// A compaction's progress as its passes read their files: each pass weighs
// the pages it is expected to walk, and counts as done the share of its
// file's pages it has read. The engine never prints; it only calls the
// callback it was given, and only on the thread that made the progress.
class CompactionProgress {
 public:
  // `report` may be empty: then nothing is counted.
  explicit CompactionProgress(ProgressCallback report);
  CompactionProgress(const CompactionProgress&) = delete;
  CompactionProgress& operator=(const CompactionProgress&) = delete;

  // Promises: `passes` more passes of `pages` pages each are in the total.
  void expect(unsigned passes, std::uint64_t pages);

  // Where a pass runs: on the thread that made the progress, or on a thread
  // of its own beside that thread's passes (one at a time), what it reads
  // then told with their figures or by refresh().
  enum class Thread { Reporting, Own };

  // One pass over a file: from its making to its end, the pages read from
  // `file` count toward `pages` (one of the passes expected). At its end
  // the pass counts whole, whatever it read.
  class Pass {
   public:
    // Requires: `file` outlives the pass; on Thread::Own, the pass is made
    // and ended on the thread that reads `file`, and no one else reads it.
    Pass(CompactionProgress& progress, PageFile& file, std::uint64_t pages, Thread thread = Thread::Reporting);
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

    // Requires: `other` another opening of the pass's file, which outlives
    // the pass and is read by one thread at a time (any one); called before
    // the pass's reading begins.
    // Promises: the pages read from `other` count toward the pass too, told
    // with those of its own file (and of the others given before).
    void alsoCount(PageFile& other);

    // Another opening of the pass's file watched for as long as this lives
    // (Pass::watchBeside).
    class Watch {
     public:
      Watch(PageFile& file, std::unique_ptr<PageTally> tally);
      ~Watch();
      Watch(const Watch&) = delete;
      Watch& operator=(const Watch&) = delete;

     private:
      PageFile& file_;
      std::unique_ptr<PageTally> tally_;
    };
    // Requires: `other` another opening of the pass's file, read by one
    // thread (any one, this call made on it), neither outliving the pass;
    // the watch ended before `other` is.
    // Promises: the pages read from `other` while the watch lives count
    // toward the pass, told the next time the pass tells its figure (as
    // its own file is read, PageTally). For an opening made after the pass
    // began, on a thread of its own; null when nothing is counted.
    std::unique_ptr<Watch> watchBeside(PageFile& other);

   private:
    // Promises: `read` of the pass's pages counted, and told on the
    // reporting thread.
    void counted(std::uint64_t read);
    // Requires: `file` outlives the tally returned.
    // Promises: a tally `file` is watched by, telling `read` the share of
    // the pass's pages its distinct pages read make, as it grows.
    std::unique_ptr<PageTally> watch(PageFile& file, std::function<void(std::uint64_t)> read) const;

    CompactionProgress& progress_;
    PageFile& file_;
    std::uint64_t pages_;
    Thread thread_;
    std::uint64_t start_;
    std::unique_ptr<PageTally> tally_;
    std::vector<PageFile*> others_;
    std::vector<std::unique_ptr<PageTally>> otherTallies_;
    // Of the pass's pages, read from each of others_.
    std::vector<std::unique_ptr<std::atomic<std::uint64_t>>> otherRead_;
    // Of the pass's pages, read from the openings watched beside.
    std::atomic<std::uint64_t> besideRead_{0};
  };

  // Requires: the thread that made the progress, between its passes.
  // Promises: what concurrent passes have read since the last figure told.
  void refresh() { report(finished_); }

 private:
  // Promises: `done` pages of this thread's passes, with what concurrent
  // passes have read, told when the figure grew.
  void report(std::uint64_t done);

  ProgressCallback report_;
  std::uint64_t total_ = 0;
  std::uint64_t finished_ = 0;  // pages of the reporting thread's ended passes
  std::uint64_t done_ = 0;      // the last figure told
  std::atomic<std::uint64_t> concurrent_{0};  // pages of passes on threads of their own
};

}  // namespace morvane::jet

#endif
