/*
 * Passes tasks to one worker thread through a bounded queue. The mutex guards the queue, the flags
 * and the stored exception. The handing, finishing and working threads wait on one condition
 * variable for different things, so each notification wakes them all.
 */
#include "base/serial_worker.h"

#include <system_error>
#include <utility>

namespace morvane::jet {

SerialWorker::SerialWorker(std::size_t waitingAtMost) : waitingAtMost_(waitingAtMost) {}

std::unique_ptr<SerialWorker> SerialWorker::start(std::size_t waitingAtMost) {
  std::unique_ptr<SerialWorker> worker(new SerialWorker(waitingAtMost));
  try {
    worker->thread_ = std::thread([w = worker.get()] { w->run(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return worker;
}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();  // not when the thread could not be had
}

void SerialWorker::hand(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return waiting_.size() < waitingAtMost_; });
  waiting_.push_back(std::move(task));
  changed_.notify_all();
}

void SerialWorker::finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return waiting_.empty() && !running_; });
  if (failed_) std::rethrow_exception(std::exchange(failed_, nullptr));
}

void SerialWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !waiting_.empty() || stopping_; });
    if (waiting_.empty()) return;
    std::function<void()> task = std::move(waiting_.front());
    waiting_.pop_front();
    // Set under the same lock that took the task off, so finish can't mistake an empty queue for
    // finished work.
    running_ = true;
    changed_.notify_all();
    // After a failure, tasks are still taken off but dropped unrun, so hand gets room and finish
    // can return.
    if (!failed_) {
      lock.unlock();
      try {
        task();
      } catch (...) {
        lock.lock();
        failed_ = std::current_exception();
        lock.unlock();
      }
      lock.lock();
    }
    running_ = false;
    changed_.notify_all();
  }
}

}  // namespace morvane::jet
