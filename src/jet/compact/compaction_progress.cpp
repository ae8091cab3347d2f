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
  // Once a nonzero count is out, only a larger one is passed on; a zero before that still gets
  // through.
  if (done <= done_ && done_ != 0) return;
  done_ = done;
  report_(done_, total_);
}

CompactionProgress::Pass::Pass(CompactionProgress& progress, PageFile& file, std::uint64_t pages, Thread thread)
    : progress_(progress), file_(file), pages_(pages), thread_(thread),
      start_(thread == Thread::Own ? progress.concurrent_.load() : progress.finished_) {
  if (!progress_.report_) return;
  tally_ = watch(file, [this](std::uint64_t read) { counted(read); });
  counted(0);
}

std::unique_ptr<PageTally> CompactionProgress::Pass::watch(PageFile& file,
                                                           std::function<void(std::uint64_t)> read) const {
  const std::uint32_t filePages = std::max<std::uint32_t>(file.pageCount(), 1);
  // About a thousand reports a pass, however large the file.
  auto tally = std::make_unique<PageTally>(
      filePages, filePages / 1000 + 1,
      [this, filePages, read = std::move(read)](std::uint32_t distinct) { read(pages_ * distinct / filePages); });
  file.watch(tally.get());
  return tally;
}

void CompactionProgress::Pass::alsoCount(PageFile& other) {
  if (!progress_.report_) return;
  others_.push_back(&other);
  auto& read = otherRead_.emplace_back(std::make_unique<std::atomic<std::uint64_t>>(0));
  otherTallies_.push_back(
      watch(other, [&read = *read](std::uint64_t pages) { read.store(pages, std::memory_order_relaxed); }));
}

CompactionProgress::Pass::~Pass() {
  for (PageFile* other : others_) other->watch(nullptr);
  if (tally_) file_.watch(nullptr);
  if (thread_ == Thread::Reporting) progress_.finished_ = start_ + pages_;
  counted(pages_);
}

CompactionProgress::Pass::Watch::Watch(PageFile& file, std::unique_ptr<PageTally> tally)
    : file_(file), tally_(std::move(tally)) {}

CompactionProgress::Pass::Watch::~Watch() { file_.watch(nullptr); }

std::unique_ptr<CompactionProgress::Pass::Watch> CompactionProgress::Pass::watchBeside(PageFile& other) {
  if (!progress_.report_) return nullptr;
  // Each tally tells its own distinct pages, however far they grew: only
  // what they grew by is added.
  auto tally = watch(other, [this, before = std::uint64_t{0}](std::uint64_t read) mutable {
    besideRead_.fetch_add(read - before, std::memory_order_relaxed);
    before = read;
  });
  return std::make_unique<Watch>(other, std::move(tally));
}

void CompactionProgress::Pass::counted(std::uint64_t read) {
  read += besideRead_.load(std::memory_order_relaxed);
  for (const auto& other : otherRead_) read += other->load(std::memory_order_relaxed);
  read = std::min(read, pages_);
  if (thread_ == Thread::Own)
    progress_.concurrent_.store(start_ + read);
  else
    progress_.report(start_ + read);
}

}  // namespace morvane::jet
