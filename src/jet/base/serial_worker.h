#ifndef MORVANE_JET_SERIAL_WORKER_H
#define MORVANE_JET_SERIAL_WORKER_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace morvane::jet {

// Runs tasks on a thread of its own, one after another in the order they
// were handed over, so that the thread handing them goes on with its own
// work meanwhile. At most a few wait their turn: handing over one more
// waits for room, which bounds what the tasks hold.
class SerialWorker {
 public:
  // Promises: a worker with its thread, or null when no thread can be had
  // (a process at its limit): the caller then does the work itself.
  static std::unique_ptr<SerialWorker> start(std::size_t waitingAtMost);
  // Finishes the tasks handed over, then ends the thread.
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Promises: `task` run on the worker's thread after every task handed
  // over before it; returns once it waits its turn.
  void hand(std::function<void()> task);
  // Promises: returns once every task handed over has run; rethrows what
  // the first of them to throw threw (the tasks after it are not run).
  void finish();

 private:
  explicit SerialWorker(std::size_t waitingAtMost);
  void run();

  const std::size_t waitingAtMost_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> waiting_;
  bool running_ = false;  // a task taken off waiting_ and not yet done
  bool stopping_ = false;
  std::exception_ptr failed_;
  std::thread thread_;
};

}  // namespace morvane::jet

#endif
