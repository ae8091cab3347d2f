#include "base/work_in_order.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "base/kept_thread.h"

namespace morvane::jet {

void workInOrder(std::size_t count, unsigned threads, std::size_t ahead,
                 const std::function<std::function<void(std::size_t item)>(unsigned thread)>& startThread,
                 const std::function<void(std::size_t item)>& inTurn,
                 const std::function<void(std::size_t item)>& take) {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t nextToDo = 0;   // the first item no one has begun
  std::size_t nextToTake = 0;
  std::vector<bool> done(count);
  // Under `mutex`. Promises: the next item a thread may begin, or none once
  // every item is begun.
  auto next = [&](std::unique_lock<std::mutex>& hold) -> std::optional<std::size_t> {
    changed.wait(hold, [&] { return nextToDo >= count || nextToDo < nextToTake + ahead; });
    if (nextToDo >= count) return std::nullopt;
    return nextToDo++;
  };
  std::vector<KeptThread> running;
  // However the taking ends, no thread outlives what it reads: none begins
  // an item more, each ends the one it does.
  struct Ending {
    std::vector<KeptThread>& running;
    std::mutex& mutex;
    std::condition_variable& changed;
    std::size_t& nextToDo;
    std::size_t count;
    ~Ending() {
      {
        const std::lock_guard<std::mutex> hold(mutex);
        nextToDo = count;
      }
      changed.notify_all();
      running.clear();  // each awaited
    }
  } ending{running, mutex, changed, nextToDo, count};
  for (unsigned t = 0; t < threads && t < count; ++t) {
    try {
      running.emplace_back([&, t] {
        const std::function<void(std::size_t)> doItem = startThread(t);
        if (!doItem) return;
        for (;;) {
          std::optional<std::size_t> item;
          {
            std::unique_lock<std::mutex> hold(mutex);
            item = next(hold);
          }
          if (!item) return;
          doItem(*item);
          {
            const std::lock_guard<std::mutex> hold(mutex);
            done[*item] = true;
          }
          changed.notify_all();
        }
      });
    } catch (const std::system_error&) {
      break;  // fewer threads: the caller does their share
    }
  }
  for (std::size_t item = 0; item < count; ++item) {
    {
      std::unique_lock<std::mutex> hold(mutex);
      if (nextToDo == item) {
        ++nextToDo;
        hold.unlock();
        inTurn(item);
      } else {
        changed.wait(hold, [&] { return static_cast<bool>(done[item]); });
      }
    }
    take(item);
    {
      const std::lock_guard<std::mutex> hold(mutex);
      nextToTake = item + 1;
    }
    changed.notify_all();
  }
}

}  // namespace morvane::jet
