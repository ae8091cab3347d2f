#ifndef MORVANE_JET_WORK_IN_ORDER_H
#define MORVANE_JET_WORK_IN_ORDER_H

#include <cstddef>
#include <functional>

namespace morvane::jet {

// Items [0, count) of some work, done on threads beside the caller's and
// taken by the caller one after another in their order, as each is done:
// a large table's rows, a run of pages at a time, read on several threads
// and put together as if read in turn.
//
// Requires: `startThread(t)`, for t < threads, called on a thread of its
// own, gives what does one item on that thread (an empty function: the
// thread does none, the others and the caller doing its share); `inTurn`
// does an item on the caller's thread; doing an item writes nothing but
// the item's own results (what it fails at among them: it throws nothing).
// Promises: `take(item)` called on the caller's thread for every item in
// order, once it is done; the caller does an item itself when no thread
// has taken it by its turn (all of them, when no thread can be had). At
// most `ahead` items past the last taken are begun. What `take` throws
// is thrown once every thread has ended.
void workInOrder(std::size_t count, unsigned threads, std::size_t ahead,
                 const std::function<std::function<void(std::size_t item)>(unsigned thread)>& startThread,
                 const std::function<void(std::size_t item)>& inTurn,
                 const std::function<void(std::size_t item)>& take);

}  // namespace morvane::jet

#endif
