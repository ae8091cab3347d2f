#ifndef MORVANE_JET_KEPT_THREAD_H
#define MORVANE_JET_KEPT_THREAD_H

#include <functional>
#include <memory>

namespace morvane::jet {

// A piece of work run on a thread beside the caller's, as std::thread runs
// one, but on a thread the process keeps once the work is done, for the
// next piece: a database of hundreds of small tables has each pass take its
// threads for every table, and starting a thread costs as much as reading a
// few pages. A kept thread idle for a while ends.
class KeptThread {
 public:
  // Promises: `work` begun on an idle kept thread, or on one started for
  // it; std::system_error, with nothing begun, when no thread can be had (a
  // process at its limit).
  explicit KeptThread(std::function<void()> work);
  // Waits for the work to end, as join() does, without what it threw.
  ~KeptThread();
  KeptThread(KeptThread&&) noexcept;
  KeptThread& operator=(KeptThread&&) = delete;
  KeptThread(const KeptThread&) = delete;
  KeptThread& operator=(const KeptThread&) = delete;

  // Promises: returns once the work has ended; rethrows what it threw, once.
  void join();

  struct Work;  // the work and whether it has ended (kept_thread.cpp)

 private:
  std::shared_ptr<Work> work_;
};

}  // namespace morvane::jet

#endif
