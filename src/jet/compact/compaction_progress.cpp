#include "compact/compaction_progress.h"

#include <algorithm>

#include "storage/page_file.h"

namespace morvane::jet {

PageTally::PageTally(std::uint32_t pageCount, std::uint32_t step, std::function<void(std::uint32_t)> grown)
    : seen_(pageCount), step_(std::max<std::uint32_t>(step, 1)), grown_(std::move(grown)) {}

CompactionProgress::CompactionProgress(ProgressCallback report) : report_(std::move(report)) {}

void CompactionProgress::expect(unsigned passes, std::uint64_t pages) { total_ += passes * pages; }

void CompactionProgress::report(std::uint64_t done) {
  done = std::min(done, total_);
  if (done <= done_ && done_ != 0) return;
  done_ = done;
  report_(done_, total_);
}

CompactionProgress::Pass::Pass(CompactionProgress& progress, PageFile& file, std::uint64_t pages)
    : progress_(progress), file_(file), pages_(pages), start_(progress.done_) {
  if (!progress_.report_) return;
  const std::uint32_t filePages = std::max<std::uint32_t>(file.pageCount(), 1);
  // About a thousand reports a pass, however large the file.
  tally_ = std::make_unique<PageTally>(filePages, filePages / 1000 + 1, [this, filePages](std::uint32_t read) {
    progress_.report(start_ + pages_ * read / filePages);
  });
  file_.watch(tally_.get());
  progress_.report(start_);
}

CompactionProgress::Pass::~Pass() {
  if (!tally_) return;
  file_.watch(nullptr);
  progress_.report(start_ + pages_);
}

}  // namespace morvane::jet
