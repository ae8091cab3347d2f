#include "compact/compaction_progress.h"

#include <algorithm>

#include "storage/page_file.h"

namespace morvane::jet {

PageTally::PageTally(std::uint32_t pageCount, std::uint32_t step, std::function<void(std::uint32_t)> grown)
    : seen_(pageCount), step_(std::max<std::uint32_t>(step, 1)), grown_(std::move(grown)) {}

CompactionProgress::CompactionProgress(ProgressCallback report) : report_(std::move(report)) {}

void CompactionProgress::expect(unsigned passes, std::uint64_t pages) { total_ += passes * pages; }

void CompactionProgress::report(std::uint64_t done) {
  if (!report_) return;
  done = std::min(done + concurrent_.load(std::memory_order_relaxed), total_);
  if (done <= done_ && done_ != 0) return;
  done_ = done;
  report_(done_, total_);
}

CompactionProgress::Pass::Pass(CompactionProgress& progress, PageFile& file, std::uint64_t pages, Thread thread)
    : progress_(progress), file_(file), pages_(pages), thread_(thread),
      start_(thread == Thread::Own ? progress.concurrent_.load() : progress.finished_) {
  if (!progress_.report_) return;
  const std::uint32_t filePages = std::max<std::uint32_t>(file.pageCount(), 1);
  // About a thousand reports a pass, however large the file.
  tally_ = std::make_unique<PageTally>(filePages, filePages / 1000 + 1, [this, filePages](std::uint32_t read) {
    counted(pages_ * read / filePages);
  });
  file_.watch(tally_.get());
  counted(0);
}

void CompactionProgress::Pass::alsoCount(PageFile& other) {
  if (!progress_.report_) return;
  other_ = &other;
  const std::uint32_t filePages = std::max<std::uint32_t>(other.pageCount(), 1);
  otherTally_ = std::make_unique<PageTally>(filePages, filePages / 1000 + 1, [this, filePages](std::uint32_t read) {
    otherRead_.store(pages_ * read / filePages, std::memory_order_relaxed);
  });
  other.watch(otherTally_.get());
}

CompactionProgress::Pass::~Pass() {
  if (other_) other_->watch(nullptr);
  if (tally_) file_.watch(nullptr);
  if (thread_ == Thread::Reporting) progress_.finished_ = start_ + pages_;
  counted(pages_);
}

void CompactionProgress::Pass::counted(std::uint64_t read) {
  read = std::min(read + otherRead_.load(std::memory_order_relaxed), pages_);
  if (thread_ == Thread::Own)
    progress_.concurrent_.store(start_ + read);
  else
    progress_.report(start_ + read);
}

}  // namespace morvane::jet
