#include "base/kept_thread.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace morvane::jet {

struct KeptThread::Work {
  explicit Work(std::function<void()> run) : run(std::move(run)) {}

  std::function<void()> run;
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::exception_ptr failed;
};

namespace {

// A thread kept idle ends after this long without work.
constexpr auto kIdleFor = std::chrono::seconds(30);

// The kept threads waiting for work, each handed its next piece through its
// own slot.
class KeptThreads {
 public:
  // Promises: true and `work` handed to an idle thread, or false when none
  // is idle.
  bool handToIdle(std::shared_ptr<KeptThread::Work>& work) {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (idle_.empty()) return false;
    Idle* thread = idle_.back();
    idle_.pop_back();
    thread->next = std::move(work);
    thread->wake.notify_one();
    return true;
  }

  void lockForFork() { mutex_.lock(); }
  // Requires: lockForFork() before the fork. In the child, every thread
  // listed idle is gone.
  void unlockAfterFork(bool inChild) {
    if (inChild) idle_.clear();
    mutex_.unlock();
  }

  // Runs `first`, then each piece handed to it while idle, until it has
  // been idle for kIdleFor.
  void keep(std::shared_ptr<KeptThread::Work> first) {
    Idle self;
    std::shared_ptr<KeptThread::Work> work = std::move(first);
    for (;;) {
      run(*work);
      work.reset();
      std::unique_lock<std::mutex> hold(mutex_);
      idle_.push_back(&self);
      if (!self.wake.wait_for(hold, kIdleFor, [&] { return self.next != nullptr; })) {
        idle_.erase(std::find(idle_.begin(), idle_.end(), &self));
        return;
      }
      work = std::move(self.next);
    }
  }

 private:
  struct Idle {
    std::condition_variable wake;
    std::shared_ptr<KeptThread::Work> next;
  };

  static void run(KeptThread::Work& work) {
    std::exception_ptr failed;
    try {
      work.run();
    } catch (...) {
      failed = std::current_exception();
    }
    work.run = nullptr;  // what it holds let go before its owner is told
    {
      const std::lock_guard<std::mutex> hold(work.mutex);
      work.done = true;
      work.failed = std::move(failed);
    }
    work.ended.notify_all();
  }

  std::mutex mutex_;
  std::vector<Idle*> idle_;
};

// Never destroyed: a kept thread may still wait on it as the process ends.
KeptThreads& keptThreads() {
  static KeptThreads* const threads = [] {
    auto* made = new KeptThreads;
    // A child forked from this process has none of its threads: it starts
    // its own as it needs them. None of them holds the list as it forks.
    pthread_atfork([] { keptThreads().lockForFork(); }, [] { keptThreads().unlockAfterFork(false); },
                   [] { keptThreads().unlockAfterFork(true); });
    return made;
  }();
  return *threads;
}

}  // namespace

KeptThread::KeptThread(std::function<void()> work) : work_(std::make_shared<Work>(std::move(work))) {
  std::shared_ptr<Work> handed = work_;
  if (keptThreads().handToIdle(handed)) return;
  std::thread([handed = std::move(handed)]() mutable { keptThreads().keep(std::move(handed)); }).detach();
}

KeptThread::KeptThread(KeptThread&&) noexcept = default;

KeptThread::~KeptThread() {
  if (!work_) return;
  std::unique_lock<std::mutex> hold(work_->mutex);
  work_->ended.wait(hold, [&] { return work_->done; });
}

void KeptThread::join() {
  std::unique_lock<std::mutex> hold(work_->mutex);
  work_->ended.wait(hold, [&] { return work_->done; });
  if (std::exception_ptr failed = std::exchange(work_->failed, nullptr)) std::rethrow_exception(failed);
}

}  // namespace morvane::jet
